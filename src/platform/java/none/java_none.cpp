// A platform without Java (the desktop): every bridge call fails cleanly.
#include "platform/java/java.h"

namespace pv::java {

namespace {

// Stateless, so instances are interchangeable. No override returns a handle or value, because each
// one goes straight to Fail().
class NoJava final : public Backend {
public:
    std::shared_ptr<Handle> FindClass(std::string_view) override { Fail(); }
    Value GetStaticField(const Handle&, std::string_view, std::string_view) override { Fail(); }
    Value Call(const Handle&, bool, std::string_view, std::string_view, const std::vector<Value>&) override { Fail(); }
    std::shared_ptr<Handle> New(const Handle&, std::string_view, const std::vector<Value>&) override { Fail(); }
    std::shared_ptr<Handle> NewString(std::string_view) override { Fail(); }
    std::string Text(const Handle&) override { Fail(); }
    std::shared_ptr<Handle> NewRunnable(std::function<void()>) override { Fail(); }

private:
    // [[noreturn]] lets the overrides above leave out a return statement; if this ever returned,
    // they would run off their end, which is undefined.
    [[noreturn]] static void Fail() {
        // The same exception type that the JNI bridge uses for Java exceptions, so one catch
        // covers both.
        throw JavaError("java.lang.UnsupportedOperationException", "there is no Java runtime on this platform");
    }
};

}  // namespace

std::shared_ptr<Backend> MakeNoJavaBackend() { return std::make_shared<NoJava>(); }

}  // namespace pv::java
