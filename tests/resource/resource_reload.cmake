# Reload messages are posted from Lua through a script context on the factory.
tn_test(resource ${source} LIBS script)
