#include "JackMessages.h"

#include <dlfcn.h>
#include <initializer_list>

namespace
{
    void ignore (const char*) {}
    using SetHandler = void (*) (void (*) (const char*));
}

void quietenJackUntilConnected()
{
    // Kept loaded for the life of the program: the handlers live in the library's own state.
    static void* const library = dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        return;

    for (auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto set = reinterpret_cast<SetHandler> (dlsym (library, name)))
            set (ignore);
}
