# Opens a real window under X and drives it with xdotool.
tn_test(hid ${source} WINDOW)
