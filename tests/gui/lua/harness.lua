-- Helpers the gui script tests share; loaded before any script. A failed
-- check raises, which fails the script function and so the test.

function check(condition, what)
    if not condition then
        error("check failed: " .. tostring(what), 2)
    end
end

function check_eq(expected, actual, what)
    if expected ~= actual then
        error(string.format("%s: expected %s, got %s", tostring(what), tostring(expected), tostring(actual)), 2)
    end
end

function check_near(expected, actual, what)
    if math.abs(expected - actual) > 1e-4 then
        error(string.format("%s: expected %s, got %s", tostring(what), tostring(expected), tostring(actual)), 2)
    end
end

-- The error of calling fn with the arguments, without the position the
-- runtime puts in front; nil when the call succeeds.
function error_of(fn, ...)
    local ok, message = pcall(fn, ...)
    if ok then
        return nil
    end
    return (string.gsub(tostring(message), "^[^:]*:%d+: ", "", 1))
end

function check_error(expected, fn, ...)
    local actual = error_of(fn, ...)
    if actual ~= expected then
        error(string.format("expected the error %q, got %s", expected, actual and string.format("%q", actual) or "no error"), 2)
    end
end

-- For errors whose text names the calling function (argument errors).
function check_error_match(pattern, fn, ...)
    local actual = error_of(fn, ...)
    if not actual or not string.find(actual, pattern) then
        error(string.format("expected an error matching %q, got %s", pattern, actual and string.format("%q", actual) or "no error"), 2)
    end
end
