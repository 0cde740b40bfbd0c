-- A script that does not load makes the runner fail.
update = 1
