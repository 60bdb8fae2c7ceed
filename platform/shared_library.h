// A library opened at run time by its soname, for a feature few runs use: the program starts
// without it, and a missing one is a message where the feature is asked for.
#pragma once

#include <string>

namespace platform {

// Opens `soname` for good (its functions may be called until the end); null, with why in
// `why`, when it cannot be loaded. `purpose` ends the message's name: "" or " for …".
void* OpenLibrary(const char* soname, const char* purpose, std::string& why);

// The address of `name` in the library `handle` opened from `soname`; null, with why.
void* LibraryFunction(void* handle, const char* soname, const char* name, const char* purpose,
                      std::string& why);

}  // namespace platform
