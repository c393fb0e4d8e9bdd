// The one hook of the C++ runtime library that the module's code refers to,
// given here because the module links no C++ runtime library. An unoptimised
// build emits the table of the abstract Allocator, whose pure virtual slots
// point at __cxa_pure_virtual; only a call made while an Allocator is being
// built or torn down could reach it, a bug that ends the process at once, as
// reading the wrong side of a Result does (result.h).
extern "C" [[noreturn]] void __cxa_pure_virtual() { __builtin_trap(); }
