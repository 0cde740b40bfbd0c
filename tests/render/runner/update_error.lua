-- An update that raises makes the runner fail.
function update(self)
    error("failing on purpose")
end
