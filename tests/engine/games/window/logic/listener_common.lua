-- What both instances of the window game do: record each event with the
-- instance that heard it, on the test's messages "listen", "fail", "forget"
-- and "delete".
window_events = {}

function listen(self)
    window.set_listener(function(listener_self, event, data)
        window_events[#window_events + 1] = { by = listener_self.name, same_self = listener_self == self, event = event,
                                              width = data.width, height = data.height, keys = next(data) ~= nil }
    end)
end

function listener_on_message(self, message_id, message, sender)
    if message_id == hash("listen") then
        listen(self)
    elseif message_id == hash("fail") then
        window.set_listener(function() error("the listener failed") end)
    elseif message_id == hash("forget") then
        window.set_listener(nil)
    elseif message_id == hash("delete") then
        go.delete()
    end
end
