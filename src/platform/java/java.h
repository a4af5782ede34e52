// The bridge to the phone's Java classes: class handles by name, static
// fields, instance and static method calls, constructor calls, strings, and
// runnables whose run() enters our native code.
//
// Calls go to one process-wide backend that the app picks at start-up:
// jni/ (a real JVM in this process, started on the first call) or none/ (a
// platform without Java, where every call fails with JavaError). Objects are
// global references: any thread may use them, and the last copy to go
// releases the reference. A failing Java call throws JavaError carrying the
// Java exception's class and message; the pending Java exception is cleared.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pv::java {

/// The player class: the activity through which the platform hosts the game.
/// Its static field "currentActivity" (signature "Landroid/app/Activity;")
/// holds the running activity.
inline constexpr const char* kPlayerClass = "com.pellavine.player.PlayerActivity";

/// A Java exception (or a bridge failure) surfaced in C++.
class JavaError : public std::runtime_error {
public:
    /// `javaClass` is the exception's binary name ("java.lang.NullPointerException");
    /// `message` its getMessage() text, empty when it had none.
    JavaError(std::string javaClass, std::string message);
    /// The Java exception's class name.
    const std::string& javaClass() const { return class_; }
    /// The Java exception's message (may be empty).
    const std::string& message() const { return message_; }
    // what() is "CLASS: MESSAGE", or the class alone when the message is empty.

private:
    std::string class_, message_;
};

/// A backend's reference to one Java object or class; released when destroyed.
struct Handle {
    virtual ~Handle() = default;
};

class Object;

/// One argument or result of a Java call. monostate is Java null (or void).
using Value = std::variant<std::monostate, bool, int32_t, int64_t, float, double, Object>;

/// A Java object reference (global, usable from any thread). Default: null.
class Object {
public:
    Object() = default;
    explicit Object(std::shared_ptr<Handle> h) : h_(std::move(h)) {}
    /// True for Java null.
    bool isNull() const { return !h_; }
    explicit operator bool() const { return h_ != nullptr; }

    /// Calls an instance method by name and JNI signature ("(Ljava/lang/String;)V").
    /// Each returns the result of the signature's kind; throws JavaError.
    Object CallObject(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    void CallVoid(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    int32_t CallInt(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    bool CallBool(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    /// The UTF-8 text of a java.lang.String; throws JavaError for other objects or null.
    std::string Text() const;

    /// The backend's reference (null for Java null).
    const std::shared_ptr<Handle>& handle() const { return h_; }

private:
    std::shared_ptr<Handle> h_;
};

/// A Java class handle.
class Class {
public:
    /// Finds a class by its dotted name ("android.widget.Toast"); throws JavaError
    /// (java.lang.NoClassDefFoundError or ClassNotFoundException) when there is none.
    static Class Find(std::string_view dottedName);

    /// Static fields by name and JNI type signature ("Landroid/app/Activity;").
    Object GetStaticObjectField(std::string_view name, std::string_view signature) const;
    int32_t GetStaticIntField(std::string_view name) const;
    /// Static method calls by name and JNI signature.
    Object CallStaticObject(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    void CallStaticVoid(std::string_view method, std::string_view signature, std::vector<Value> args = {}) const;
    /// Calls the constructor with that JNI signature ("(Ljava/lang/String;)V").
    Object New(std::string_view signature, std::vector<Value> args = {}) const;

    /// The class as an object (null for a default-made Class).
    const Object& object() const { return cls_; }

private:
    Object cls_;
};

/// A new java.lang.String holding `utf8`.
Object NewString(std::string_view utf8);
/// A new java.lang.Runnable whose run() calls `run` on the thread that runs it.
/// Exceptions thrown by `run` are caught there and logged.
Object NewRunnable(std::function<void()> run);

/// What a backend supplies; Object and Class forward to it. Every member may be
/// called from any thread and throws JavaError on failure.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::shared_ptr<Handle> FindClass(std::string_view dottedName) = 0;
    virtual Value GetStaticField(const Handle& cls, std::string_view name, std::string_view signature) = 0;
    /// An instance call when `target` is an object, a static call when `isStatic` (target is the class).
    virtual Value Call(const Handle& target, bool isStatic, std::string_view method, std::string_view signature,
                       const std::vector<Value>& args) = 0;
    virtual std::shared_ptr<Handle> New(const Handle& cls, std::string_view signature,
                                        const std::vector<Value>& args) = 0;
    virtual std::shared_ptr<Handle> NewString(std::string_view utf8) = 0;
    virtual std::string Text(const Handle& string) = 0;
    virtual std::shared_ptr<Handle> NewRunnable(std::function<void()> run) = 0;
};

/// A native hook that a platform's Java classes call by name (a toast to
/// show, a package to look up). Runs on the calling Java thread, for toasts
/// the UI thread. nullopt answers Java null. A thrown exception reaches the
/// Java caller as a RuntimeException with its what() text.
using NativeHook = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

/// Sets the process-wide backend (the app does this once at start-up; tests may
/// swap it). Without one, every call fails as on a platform without Java.
void SetBackend(std::shared_ptr<Backend> backend);
/// The current backend (never null: a platform-without-Java backend by default).
Backend& CurrentBackend();

/// The backend of a platform without Java: every call throws JavaError
/// ("java.lang.UnsupportedOperationException").
std::shared_ptr<Backend> MakeNoJavaBackend();

}  // namespace pv::java
