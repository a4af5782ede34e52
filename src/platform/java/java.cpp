// Object and Class forward to the process-wide backend.
#include "platform/java/java.h"

#include <mutex>

namespace pv::java {

// The base class is initialised first, so both strings are still whole when the what() text is
// joined; only then are they moved into the members.
JavaError::JavaError(std::string javaClass, std::string message)
    : std::runtime_error(message.empty() ? javaClass : javaClass + ": " + message),
      class_(std::move(javaClass)),
      message_(std::move(message)) {}

namespace {

// Guards the pointer alone. Calls into the backend run after the lock is released, so one that
// comes back into these functions does not deadlock.
std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;

// Installs the no-Java backend on first use if none was set. Returning a shared_ptr copy keeps the
// backend alive until the calling expression ends, even if SetBackend replaces it meanwhile.
std::shared_ptr<Backend> Current() {
    std::lock_guard lock(g_mutex);
    if (!g_backend) g_backend = MakeNoJavaBackend();
    return g_backend;
}

[[noreturn]] void NullTarget(std::string_view what) {
    throw JavaError("java.lang.NullPointerException", "call of " + std::string(what) + " on a null reference");
}

// Takes the value out only if it holds exactly T; nothing is converted, so a bool asked for as
// int32_t throws. An empty value stands for Java's null and becomes an empty Object, but for the
// other types it is an error too.
template <class T>
T As(Value v, std::string_view method) {
    if (auto* p = std::get_if<T>(&v)) return std::move(*p);
    if constexpr (std::is_same_v<T, Object>)
        if (std::holds_alternative<std::monostate>(v)) return Object{};
    throw JavaError("java.lang.IllegalArgumentException",
                    "the result of " + std::string(method) + " has another type than asked for");
}

}  // namespace

// Setting null is allowed: the next use then installs the no-Java backend.
void SetBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
}

Backend& CurrentBackend() {
    // The backend outlives every call: the app sets it before the first and
    // keeps it until the end of the process.
    return *Current();
}

// The null test must precede *h_, here and in the calls below. The false argument marks an
// instance call; the static calls of Class pass true with the class's own handle.
Object Object::CallObject(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!h_) NullTarget(method);
    return As<Object>(Current()->Call(*h_, false, method, signature, args), method);
}

// The result is dropped without a type check, so a method that returns something can be called
// this way too.
void Object::CallVoid(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!h_) NullTarget(method);
    Current()->Call(*h_, false, method, signature, args);
}

int32_t Object::CallInt(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!h_) NullTarget(method);
    return As<int32_t>(Current()->Call(*h_, false, method, signature, args), method);
}

bool Object::CallBool(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!h_) NullTarget(method);
    return As<bool>(Current()->Call(*h_, false, method, signature, args), method);
}

std::string Object::Text() const {
    if (!h_) NullTarget("Text");
    return Current()->Text(*h_);
}

Class Class::Find(std::string_view dottedName) {
    Class c;
    c.cls_ = Object(Current()->FindClass(dottedName));
    return c;
}

Object Class::GetStaticObjectField(std::string_view name, std::string_view signature) const {
    if (!cls_) NullTarget(name);
    return As<Object>(Current()->GetStaticField(*cls_.handle(), name, signature), name);
}

// "I" is the JNI type signature of int.
int32_t Class::GetStaticIntField(std::string_view name) const {
    if (!cls_) NullTarget(name);
    return As<int32_t>(Current()->GetStaticField(*cls_.handle(), name, "I"), name);
}

Object Class::CallStaticObject(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!cls_) NullTarget(method);
    return As<Object>(Current()->Call(*cls_.handle(), true, method, signature, args), method);
}

void Class::CallStaticVoid(std::string_view method, std::string_view signature, std::vector<Value> args) const {
    if (!cls_) NullTarget(method);
    Current()->Call(*cls_.handle(), true, method, signature, args);
}

// "<init>" is the JVM's name for a constructor and serves only the error text here. The backend
// returns the new object's handle directly, so no As check is needed.
Object Class::New(std::string_view signature, std::vector<Value> args) const {
    if (!cls_) NullTarget("<init>");
    return Object(Current()->New(*cls_.handle(), signature, args));
}

Object NewString(std::string_view utf8) { return Object(Current()->NewString(utf8)); }

Object NewRunnable(std::function<void()> run) { return Object(Current()->NewRunnable(std::move(run))); }

}  // namespace pv::java
