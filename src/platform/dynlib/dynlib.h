// Libraries loaded at run time, so that a run that does not need one never
// pays for loading it (libcurl, SDL_mixer, ALSA, the Java runtime). Each user
// keeps one list of the functions it calls, expanded by a macro into a table of
// typed pointers and into the code that binds them, as SDL does with its
// SDL_x11sym.h:
//
//     #define PV_CURL_SYMBOLS(X) X(curl_easy_init) X(curl_easy_cleanup)
//     struct Curl { PV_CURL_SYMBOLS(PV_DYNLIB_MEMBER) };
//     ...
//     DynamicLibrary library = DynamicLibrary::Open({"libcurl.so.4"}, ...);
//     Curl symbols;
//     PV_CURL_SYMBOLS(PV_DYNLIB_BIND)   // uses `library` and `symbols`
//
// A library stays loaded for the rest of the process once opened: code from it
// may still run (handlers it installed, threads it started).
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class DynamicLibrary {
public:
    /// Who sees the library's symbols: later libraries too (Global), or not (Local, Own); Own resolves the
    /// library's references in its own tree first (quicker for a large tree; see dynlib.cpp).
    enum class Scope { Local, Own, Global };
    /// When the library's own references are resolved: at once, or on first use.
    enum class Binding { Now, Lazy };

    /// No library.
    DynamicLibrary() = default;
    /// Opens the first of `candidates` (file names or paths, as the loader
    /// takes them) that loads. On failure the result is empty, and `*why`
    /// (if given) holds the loader's message for each candidate, joined by "; ".
    static DynamicLibrary Open(const std::vector<std::string>& candidates, Scope scope, Binding binding,
                               std::string* why);

    /// Whether a library is open.
    explicit operator bool() const { return handle_ != nullptr; }
    /// The address of `name` in the library, or nullptr (also when none is open).
    void* Find(const char* name) const;
    /// Points `fn` at `name`; false, leaving it null and adding the name to
    /// missing(), when the library lacks it.
    template <class Fn>
    bool Bind(Fn*& fn, const char* name) {
        fn = reinterpret_cast<Fn*>(Find(name));
        if (!fn) missing_ += (missing_.empty() ? "" : ", ") + std::string(name);
        return fn != nullptr;
    }
    /// The names Bind did not find, joined by ", "; empty when it found all.
    const std::string& missing() const { return missing_; }

private:
    void* handle_ = nullptr;
    std::string missing_;
};

}  // namespace pv

/// A table member for one function of a symbol list: a typed pointer named as
/// the function (its declaration must be in scope), null until bound.
#define PV_DYNLIB_MEMBER(name) decltype(&::name) name = nullptr;
/// Binds one function of a symbol list: `symbols.name` from `library`.
#define PV_DYNLIB_BIND(name) library.Bind(symbols.name, #name);
