// One of the small shared objects that fill a crash child's module list.
extern "C" int tn_crash_module_value()
{
    return 1;
}
