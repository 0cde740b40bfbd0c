-- Fails on purpose: the runner must log a traceback and exit non-zero.

function fail()
    error("failing on purpose")
end

fail()
