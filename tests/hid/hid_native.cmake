# Opens a real window under X and drives it with xdotool. Mesa leaks from a
# module it unloads, so no leak check under ASan.
tn_test(hid ${source} ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
