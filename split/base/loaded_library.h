#pragma once

// Inside the core: a library loaded by its name when first needed, rather
// than linked, where loading it (and what it brings) costs more than a short
// run takes.

#include <dlfcn.h>
#include <string>

namespace sifterly {

class LoadedLibrary {
public:
    // Loads the library `name`; never unloaded, as what it brings may not
    // be.
    explicit LoadedLibrary(const char* name)
        : name_(name),
          handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) {
            const char* reason = ::dlerror();
            missing_ = reason ? reason : name;
        }
    }

    // Points `function` at the library's `symbol`.
    template <typename Function>
    void bind(const char* symbol, Function& function)
    {
        if (!handle_)
            return;
        if (void* found = ::dlsym(handle_, symbol))
            function = reinterpret_cast<Function>(found);
        else if (missing_.empty())
            missing_ = std::string("no ") + symbol + " in " + name_;
    }

    // Why the library or a symbol bound could not be had; empty when all were.
    const std::string& missing() const noexcept { return missing_; }

private:
    const char* name_;
    void* handle_;
    std::string missing_;
};

} // namespace sifterly
