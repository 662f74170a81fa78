// The C++ runtime's allocation and failure helpers, as the images that every
// launcher carries (the stub and the program runner) link them in place of
// libstdc++'s. The launcher's code allocates with malloc and checks every
// result; the standard containers of the format code that it links never
// reach these helpers on its paths. libstdc++'s own versions throw, and would
// bring in its exception support, its string and locale code and its
// demangler with them: here the memory error ends the run as any other
// failed allocation does, and the errors that cannot occur stop the process.
#include "base/stop_calls.h"

#include <bits/functexcept.h>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
    void* block = malloc(size != 0 ? size : 1);
    if (block == nullptr)
        stop_with_memory_error();
    return block;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    free(block);
}

void operator delete[](void* block) noexcept {
    free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    free(block);
}

namespace std {

void __throw_bad_alloc() {
    stop_with_memory_error();
}

void __throw_bad_array_new_length() {
    stop_with_memory_error();
}

void __throw_length_error(const char*) {
    stop_abnormally();
}

void __throw_logic_error(const char*) {
    stop_abnormally();
}

void __throw_out_of_range(const char*) {
    stop_abnormally();
}

void __throw_out_of_range_fmt(const char*, ...) {
    stop_abnormally();
}

void __throw_bad_function_call() {
    stop_abnormally();
}

} // namespace std
