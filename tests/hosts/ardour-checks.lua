-- What the Ardour checks' scripts share, loaded with dofile: each check prints "ok: ..." or
-- "FAIL: ...", and the exit status is the number of failures, an error counting as one.
local checks = { failures = 0 }

function checks.say(...)
    io.stdout:write(string.format(...), "\n")
    io.stdout:flush()
end

function checks.check(good, ...)
    if not good then checks.failures = checks.failures + 1 end
    checks.say((good and "ok: " or "FAIL: ") .. string.format(...))
    return good
end

-- Runs a script's body, closes the session it left open and ends the process.
function checks.run(body)
    local ok, err = pcall(body)
    if not ok then
        checks.failures = checks.failures + 1
        checks.say("FAIL: %s", err)
    end
    if Session then close_session() end
    os.exit(math.min(checks.failures, 100))
end

return checks
