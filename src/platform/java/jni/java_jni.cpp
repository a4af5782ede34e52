// The JNI backend: the JVM's library is loaded at run time and the JVM
// created on the first call (or ahead of it, by StartJvm on a thread of the
// app's), so that neither the program's start nor a run without Java loads it. Every operation runs in a local reference frame of its own and
// hands results out as global references.
#include "platform/java/jni/java_jni.h"

#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/dynlib/dynlib.h"
#include "platform/log/log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#ifndef PV_JVM_LIBRARY
#define PV_JVM_LIBRARY ""
#endif
#ifndef PV_ANDROID_JAR
#define PV_ANDROID_JAR ""
#endif

namespace pv::java {

namespace {

constexpr jint kJniVersion = JNI_VERSION_10;
constexpr const char* kJarName = "pellavine-android.jar";

[[noreturn]] void Fail(const char* cls, std::string message) { throw JavaError(cls, std::move(message)); }

// ---------------------------------------------------------------- the JVM

/// The process's one JVM and what every call needs of it. Never destroyed:
/// the JVM's own threads may call in until the process ends.
struct Vm {
    std::mutex startMutex;
    std::atomic<JavaVM*> vm{nullptr};
    bool failed = false, failureTold = false;
    std::string failClass, failMessage;
    std::atomic<double> startSeconds{0};
    // Global references and ids, set once when the JVM starts.
    jclass stringClass = nullptr, runnableClass = nullptr, uiThreadClass = nullptr;
    jmethodID classGetName = nullptr, throwableGetMessage = nullptr, runnableInit = nullptr, awaitIdle = nullptr;
};

Vm& TheVm() {
    static Vm* vm = new Vm;
    return *vm;
}

/// Detaches, when the thread ends, a thread that the bridge attached.
struct Detacher {
    JavaVM* vm = nullptr;
    ~Detacher() {
        if (vm) vm->DetachCurrentThread();
    }
};
thread_local Detacher t_detacher;

std::string ExeDir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.parent_path().string();
}

bool IsFile(const std::string& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

std::string FindJar(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("PELLAVINE_ANDROID_JAR"); env && *env) return env;
    if (std::string beside = ExeDir() + "/" + kJarName; IsFile(beside)) return beside;
    return PV_ANDROID_JAR;
}

/// The one function of the Java runtime's library that the bridge calls; the
/// rest comes through the JNI tables it hands out.
#define PV_JVM_SYMBOLS(X) X(JNI_CreateJavaVM)

struct JvmLibrary {
    PV_JVM_SYMBOLS(PV_DYNLIB_MEMBER)
};

/// Opens the Java runtime's library, from the first place that has one.
DynamicLibrary OpenJvmLibrary(std::string& tried) {
    std::vector<std::string> candidates;
    if (const char* home = std::getenv("PELLAVINE_JAVA_HOME"); home && *home)
        candidates.push_back(std::string(home) + "/lib/server/libjvm.so");
    if (*PV_JVM_LIBRARY) candidates.emplace_back(PV_JVM_LIBRARY);
    if (const char* home = std::getenv("JAVA_HOME"); home && *home)
        candidates.push_back(std::string(home) + "/lib/server/libjvm.so");
    candidates.emplace_back("libjvm.so");
    return DynamicLibrary::Open(candidates, DynamicLibrary::Scope::Global, DynamicLibrary::Binding::Now, &tried);
}

jclass GlobalClass(JNIEnv* env, const char* name) {
    jclass local = env->FindClass(name);
    if (!local) {
        env->ExceptionClear();
        return nullptr;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

void JNICALL Run0(JNIEnv*, jclass, jlong id);
void JNICALL Free0(JNIEnv*, jclass, jlong id);
jstring JNICALL NativeCall(JNIEnv* env, jclass, jstring name, jobjectArray args);

/// Creates the JVM; throws JavaError (and keeps throwing it) when it cannot.
void CreateVm(Vm& v, const std::string& classPath) {
    auto t0 = std::chrono::steady_clock::now();
    std::string jar = FindJar(classPath);
    if (!IsFile(jar))
        Fail("java.lang.NoClassDefFoundError",
             "the phone's classes are missing (" + std::string(kJarName) + " not found at '" + jar + "')");
    std::string tried;
    DynamicLibrary library = OpenJvmLibrary(tried);
    if (!library) Fail("java.lang.UnsatisfiedLinkError", "cannot load the Java runtime: " + tried);
    JvmLibrary symbols;
    PV_JVM_SYMBOLS(PV_DYNLIB_BIND)
    if (!library.missing().empty()) Fail("java.lang.UnsatisfiedLinkError", "the Java runtime has no JNI_CreateJavaVM");

    // A small, quick-starting JVM that leaves the process's signals (Ctrl-C)
    // alone and writes no performance files.
    std::vector<std::string> opts = {"-Djava.class.path=" + jar,
                                     "-Xrs",
                                     "-XX:+UseSerialGC",
                                     "-XX:TieredStopAtLevel=1",
                                     "-XX:-UsePerfData",
                                     "-Xss1m",
                                     "-Xms8m",
                                     "-Xmx96m",
                                     "-Djava.awt.headless=true",
                                     "-XX:+DisableAttachMechanism"};
    if (const char* extra = std::getenv("PELLAVINE_JVM_OPTIONS"); extra && *extra) {
        std::istringstream words(extra);
        for (std::string w; words >> w;) opts.push_back(w);
    }
    std::vector<JavaVMOption> jopts(opts.size());
    for (size_t i = 0; i < opts.size(); ++i) jopts[i].optionString = opts[i].data();
    JavaVMInitArgs args{};
    args.version = kJniVersion;
    args.nOptions = static_cast<jint>(jopts.size());
    args.options = jopts.data();
    args.ignoreUnrecognized = JNI_FALSE;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker cannot scan a process in which a JVM runs: check what
    // there is now, and leave out the check at exit.
    __lsan_do_leak_check();
#endif
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (jint r = symbols.JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args); r != JNI_OK)
        Fail("java.lang.InternalError",
             "the Java runtime did not start (JNI_CreateJavaVM returned " + std::to_string(r) + ")");

    jclass classClass = GlobalClass(env, "java/lang/Class");
    jclass throwable = GlobalClass(env, "java/lang/Throwable");
    v.stringClass = GlobalClass(env, "java/lang/String");
    v.runnableClass = GlobalClass(env, "com/pellavine/bridge/NativeRunnable");
    v.uiThreadClass = GlobalClass(env, "com/pellavine/player/UiThread");
    jclass nativeClass = GlobalClass(env, "com/pellavine/bridge/Native");
    if (!classClass || !throwable || !v.stringClass || !v.runnableClass || !v.uiThreadClass || !nativeClass)
        Fail("java.lang.NoClassDefFoundError", "the phone's classes are incomplete in " + jar);
    v.classGetName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    v.throwableGetMessage = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
    v.runnableInit = env->GetMethodID(v.runnableClass, "<init>", "(J)V");
    v.awaitIdle = env->GetStaticMethodID(v.uiThreadClass, "awaitIdle", "(J)Z");
    JNINativeMethod runnableNatives[] = {
        {const_cast<char*>("run0"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Run0)},
        {const_cast<char*>("free0"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Free0)},
    };
    JNINativeMethod hookNatives[] = {
        {const_cast<char*>("call"), const_cast<char*>("(Ljava/lang/String;[Ljava/lang/String;)Ljava/lang/String;"),
         reinterpret_cast<void*>(&NativeCall)},
    };
    if (!v.classGetName || !v.throwableGetMessage || !v.runnableInit || !v.awaitIdle ||
        env->RegisterNatives(v.runnableClass, runnableNatives, 2) != JNI_OK ||
        env->RegisterNatives(nativeClass, hookNatives, 1) != JNI_OK) {
        env->ExceptionClear();
        Fail("java.lang.NoSuchMethodError", "the phone's classes in " + jar + " do not match this program");
    }
    env->DeleteGlobalRef(classClass);
    env->DeleteGlobalRef(throwable);
    env->DeleteGlobalRef(nativeClass);
    // The creating thread is attached now; let it go when it ends, like any other.
    t_detacher.vm = vm;
    v.startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    v.vm = vm;
}

/// The process's JVM, started here unless it runs: a call while another thread
/// starts it waits for that start. A failure to start is kept; the first call
/// that asks to `tell` logs it, once, and every call throws it.
JavaVM* StartVm(const std::string& classPath, bool tell = true) {
    Vm& v = TheVm();
    if (JavaVM* vm = v.vm.load()) return vm;
    std::lock_guard lock(v.startMutex);
    if (JavaVM* vm = v.vm.load()) return vm;
    if (!v.failed) {
        try {
            CreateVm(v, classPath);
            return v.vm.load();
        } catch (const JavaError& e) {
            v.failed = true;
            v.failClass = e.javaClass();
            v.failMessage = e.message();
        }
    }
    const JavaError failure(v.failClass, v.failMessage);
    if (tell && !v.failureTold) {
        v.failureTold = true;
        Log::Error(std::string("The Java runtime is not available: ") + failure.what());
    }
    throw failure;
}

/// This thread's JNI environment; attaches the thread on its first call.
JNIEnv* Env(const std::string& classPath) {
    JavaVM* vm = StartVm(classPath);
    JNIEnv* env = nullptr;
    jint r = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (r == JNI_OK) return env;
    if (r != JNI_EDETACHED) Fail("java.lang.InternalError", "JNI version not supported by the Java runtime");
    JavaVMAttachArgs args{kJniVersion, const_cast<char*>("native"), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK)
        Fail("java.lang.InternalError", "cannot attach this thread to the Java runtime");
    t_detacher.vm = vm;
    return env;
}

/// Deletes a global reference from any thread, also one that is ending.
void DeleteGlobal(jobject ref) {
    JavaVM* vm = TheVm().vm.load();
    if (!vm || !ref) return;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_OK) {
        env->DeleteGlobalRef(ref);
        return;
    }
    // No thread-local state here: this may run while the thread's own is gone.
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
        env->DeleteGlobalRef(ref);
        vm->DetachCurrentThread();
    }
}

/// Pops the operation's local references however it ends.
class LocalFrame {
public:
    explicit LocalFrame(JNIEnv* env, jint capacity = 16) : env_(env) {
        if (env_->PushLocalFrame(capacity) < 0) {
            env_->ExceptionClear();
            Fail("java.lang.OutOfMemoryError", "no room for local references");
        }
    }
    ~LocalFrame() { env_->PopLocalFrame(nullptr); }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* env_;
};

// ---------------------------------------------------------------- text

std::string ToUtf8(const jchar* s, jsize n) {
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (jsize i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t c = 0;
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            c = len == 1 ? b : b & (0x7F >> len);
            for (size_t k = 1; k < len && ok; ++k) {
                auto cb = static_cast<unsigned char>(s[i + k]);
                ok = (cb & 0xC0) == 0x80;
                c = c << 6 | (cb & 0x3F);
            }
            static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = ok && c >= kMin[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string StringText(JNIEnv* env, jstring s) {
    if (!s) return {};
    jsize n = env->GetStringLength(s);
    std::u16string buf(static_cast<size_t>(n), u'\0');
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(buf.data()));
    return ToUtf8(reinterpret_cast<const jchar*>(buf.data()), n);
}

jstring NewJString(JNIEnv* env, std::string_view utf8) {
    std::u16string u = ToUtf16(utf8);
    return env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
}

// ---------------------------------------------------------------- exceptions

/// Throws the pending Java exception, if any, as JavaError; it is cleared first.
void Check(JNIEnv* env) {
    if (!env->ExceptionCheck()) return;
    jthrowable t = env->ExceptionOccurred();
    env->ExceptionClear();
    Vm& v = TheVm();
    std::string cls = "java.lang.Throwable", message;
    jclass tc = env->GetObjectClass(t);
    auto name = static_cast<jstring>(env->CallObjectMethod(tc, v.classGetName));
    if (env->ExceptionCheck()) env->ExceptionClear();
    else if (name) cls = StringText(env, name);
    auto msg = static_cast<jstring>(env->CallObjectMethod(t, v.throwableGetMessage));
    if (env->ExceptionCheck()) env->ExceptionClear();
    else if (msg) message = StringText(env, msg);
    if (name) env->DeleteLocalRef(name);
    if (msg) env->DeleteLocalRef(msg);
    env->DeleteLocalRef(tc);
    env->DeleteLocalRef(t);
    throw JavaError(cls, message);
}

// ---------------------------------------------------------------- references

/// A global reference; deleted with the last copy of the Object that holds it.
struct GlobalRef final : Handle {
    explicit GlobalRef(jobject r) : ref(r) {}
    ~GlobalRef() override { DeleteGlobal(ref); }
    jobject ref;
};

std::shared_ptr<Handle> Global(JNIEnv* env, jobject local) {
    if (!local) return nullptr;
    jobject g = env->NewGlobalRef(local);
    if (!g) Fail("java.lang.OutOfMemoryError", "no room for a global reference");
    return std::make_shared<GlobalRef>(g);
}

jobject Unwrap(const Handle& h) {
    auto* g = dynamic_cast<const GlobalRef*>(&h);
    if (!g) Fail("java.lang.IllegalArgumentException", "a reference made by another Java bridge");
    return g->ref;
}

// ---------------------------------------------------------------- signatures

/// A method signature's argument kinds and result kind: Z B C S I J F D as
/// in JNI, L for any reference (arrays included), V for void.
struct Signature {
    std::vector<char> args;
    char result = 'V';
};

/// One type at `s[i]`; advances `i`. 0 when malformed.
char ParseType(std::string_view s, size_t& i, bool allowVoid) {
    size_t start = i;
    while (i < s.size() && s[i] == '[') ++i;
    if (i >= s.size()) return 0;
    char c = s[i];
    bool array = i > start;
    if (c == 'L') {
        size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi == i + 1) return 0;
        i = semi + 1;
        return 'L';
    }
    if (std::strchr("ZBCSIJFD", c) || (c == 'V' && allowVoid && !array)) {
        ++i;
        return array ? 'L' : c;
    }
    return 0;
}

Signature ParseMethod(std::string_view sig, std::string_view method) {
    Signature out;
    size_t i = 0;
    bool ok = !sig.empty() && sig[0] == '(';
    for (i = 1; ok && i < sig.size() && sig[i] != ')';) {
        char t = ParseType(sig, i, false);
        ok = t != 0;
        out.args.push_back(t);
    }
    ok = ok && i < sig.size() && sig[i] == ')';
    if (ok) {
        ++i;
        out.result = ParseType(sig, i, true);
        ok = out.result != 0 && i == sig.size();
    }
    if (!ok)
        Fail("java.lang.IllegalArgumentException",
             "malformed signature '" + std::string(sig) + "' of " + std::string(method));
    return out;
}

char ParseField(std::string_view sig, std::string_view field) {
    size_t i = 0;
    char t = ParseType(sig, i, false);
    if (!t || i != sig.size())
        Fail("java.lang.IllegalArgumentException",
             "malformed signature '" + std::string(sig) + "' of " + std::string(field));
    return t;
}

std::vector<jvalue> ToArgs(const Signature& sig, const std::vector<Value>& args, std::string_view method) {
    if (args.size() != sig.args.size())
        Fail("java.lang.IllegalArgumentException", std::string(method) + " takes " + std::to_string(sig.args.size()) +
                                                       " arguments, " + std::to_string(args.size()) + " given");
    std::vector<jvalue> out(args.size());
    for (size_t k = 0; k < args.size(); ++k) {
        const Value& v = args[k];
        jvalue& j = out[k];
        bool ok = true;
        auto* i32 = std::get_if<int32_t>(&v);
        switch (sig.args[k]) {
            case 'Z':
                if (auto* b = std::get_if<bool>(&v)) j.z = *b ? JNI_TRUE : JNI_FALSE;
                else ok = false;
                break;
            case 'B':
                if (i32) j.b = static_cast<jbyte>(*i32);
                else ok = false;
                break;
            case 'C':
                if (i32) j.c = static_cast<jchar>(*i32);
                else ok = false;
                break;
            case 'S':
                if (i32) j.s = static_cast<jshort>(*i32);
                else ok = false;
                break;
            case 'I':
                if (i32) j.i = *i32;
                else ok = false;
                break;
            case 'J':
                if (auto* l = std::get_if<int64_t>(&v)) j.j = *l;
                else if (i32) j.j = *i32;
                else ok = false;
                break;
            case 'F':
                if (auto* f = std::get_if<float>(&v)) j.f = *f;
                else ok = false;
                break;
            case 'D':
                if (auto* d = std::get_if<double>(&v)) j.d = *d;
                else if (auto* f = std::get_if<float>(&v)) j.d = *f;
                else ok = false;
                break;
            case 'L':
                if (auto* o = std::get_if<Object>(&v)) j.l = o->handle() ? Unwrap(*o->handle()) : nullptr;
                else if (std::holds_alternative<std::monostate>(v)) j.l = nullptr;
                else ok = false;
                break;
        }
        if (!ok)
            Fail("java.lang.IllegalArgumentException",
                 "argument " + std::to_string(k + 1) + " of " + std::string(method) + " has the wrong type");
    }
    return out;
}

// ---------------------------------------------------------------- native work and hooks

/// Native work behind NativeRunnable objects, by id.
struct RunnableRegistry {
    std::mutex m;
    int64_t next = 0;
    std::unordered_map<int64_t, std::shared_ptr<std::function<void()>>> work;
};

RunnableRegistry& Runnables() {
    static auto* r = new RunnableRegistry;  // the JVM's cleaner may call in until the process ends
    return *r;
}

struct HookTable {
    std::mutex m;
    std::shared_ptr<const std::map<std::string, NativeHook>> hooks;
    const void* owner = nullptr;
};

HookTable& Hooks() {
    static auto* h = new HookTable;
    return *h;
}

// Native work that Java threads finish is published here, and a waiter for
// the UI thread reads it back: the Java side's own synchronisation is out of
// sight of C++ (and its thread checker); this makes the hand-over explicit.
std::atomic<uint64_t> g_nativeDone{0};

// Work reaches the UI thread only from Java code, and Java code runs off the
// UI thread only inside the backend's operations: an idle UI thread stays
// idle until one of them runs. They are counted as they begin and end, on any
// thread, so that the frame's wait for the UI thread can see that nothing
// could have been posted since it last found the thread idle.
std::atomic<uint64_t> g_opsBegun{0}, g_opsEnded{0};
constexpr uint64_t kIdleUnknown = ~uint64_t{0};
/// g_opsBegun when the UI thread was last found idle with no operation under way.
std::atomic<uint64_t> g_idleAtOps{kIdleUnknown};

/// One backend operation, counted for the UI thread's wait.
struct CountedOp {
    CountedOp() { g_opsBegun.fetch_add(1); }
    ~CountedOp() { g_opsEnded.fetch_add(1); }
    CountedOp(const CountedOp&) = delete;
    CountedOp& operator=(const CountedOp&) = delete;
};

void JNICALL Run0(JNIEnv*, jclass, jlong id) {
    std::shared_ptr<std::function<void()>> work;
    {
        RunnableRegistry& r = Runnables();
        std::lock_guard lock(r.m);
        if (auto it = r.work.find(id); it != r.work.end()) work = it->second;
    }
    if (!work || !*work) return;
    try {
        (*work)();
    } catch (const std::exception& e) {
        Log::Error(std::string("Uncaught exception in native work run from Java: ") + e.what());
    } catch (...) { Log::Error("Uncaught exception in native work run from Java"); }
    g_nativeDone.fetch_add(1, std::memory_order_release);
}

void JNICALL Free0(JNIEnv*, jclass, jlong id) {
    std::shared_ptr<std::function<void()>> work;
    {
        RunnableRegistry& r = Runnables();
        std::lock_guard lock(r.m);
        if (auto it = r.work.find(id); it != r.work.end()) {
            work = std::move(it->second);
            r.work.erase(it);
        }
    }
    // `work` (and what it holds) goes here, outside the lock.
}

jstring JNICALL NativeCall(JNIEnv* env, jclass, jstring name, jobjectArray args) {
    try {
        std::string n = StringText(env, name);
        std::vector<std::string> a;
        jsize count = args ? env->GetArrayLength(args) : 0;
        for (jsize i = 0; i < count; ++i) {
            auto s = static_cast<jstring>(env->GetObjectArrayElement(args, i));
            Check(env);
            a.push_back(StringText(env, s));
            if (s) env->DeleteLocalRef(s);
        }
        std::shared_ptr<const std::map<std::string, NativeHook>> hooks;
        {
            HookTable& t = Hooks();
            std::lock_guard lock(t.m);
            hooks = t.hooks;
        }
        if (!hooks) return nullptr;
        auto it = hooks->find(n);
        if (it == hooks->end() || !it->second) return nullptr;
        std::optional<std::string> answer = it->second(a);
        g_nativeDone.fetch_add(1, std::memory_order_release);
        return answer ? NewJString(env, *answer) : nullptr;
    } catch (const std::exception& e) {
        if (!env->ExceptionCheck()) {
            jclass rt = env->FindClass("java/lang/RuntimeException");
            if (rt) env->ThrowNew(rt, e.what());
        }
        return nullptr;
    } catch (...) {
        if (!env->ExceptionCheck()) {
            jclass rt = env->FindClass("java/lang/RuntimeException");
            if (rt) env->ThrowNew(rt, "native hook failed");
        }
        return nullptr;
    }
}

// ---------------------------------------------------------------- the backend

std::string Slashed(std::string_view dotted) {
    std::string s(dotted);
    for (char& c : s)
        if (c == '.') c = '/';
    return s;
}

class JniBackend final : public Backend {
public:
    explicit JniBackend(JniOptions options) : classPath_(std::move(options.classPath)) {
        HookTable& t = Hooks();
        std::lock_guard lock(t.m);
        t.hooks = std::make_shared<const std::map<std::string, NativeHook>>(std::move(options.hooks));
        t.owner = this;
    }

    ~JniBackend() override {
        // Work still queued on the UI thread may call this phone's hooks.
        AwaitUiThreadIdle(1.0);
        HookTable& t = Hooks();
        std::lock_guard lock(t.m);
        if (t.owner == this) {
            t.hooks.reset();
            t.owner = nullptr;
        }
    }

    std::shared_ptr<Handle> FindClass(std::string_view dottedName) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        jclass c = env->FindClass(Slashed(dottedName).c_str());
        Check(env);
        if (!c) Fail("java.lang.NoClassDefFoundError", std::string(dottedName));
        return Global(env, c);
    }

    Value GetStaticField(const Handle& cls, std::string_view name, std::string_view signature) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        auto c = static_cast<jclass>(Unwrap(cls));
        char kind = ParseField(signature, name);
        jfieldID id = env->GetStaticFieldID(c, std::string(name).c_str(), std::string(signature).c_str());
        Check(env);
        Value out;
        switch (kind) {
            case 'Z': out = env->GetStaticBooleanField(c, id) == JNI_TRUE; break;
            case 'B': out = static_cast<int32_t>(env->GetStaticByteField(c, id)); break;
            case 'C': out = static_cast<int32_t>(env->GetStaticCharField(c, id)); break;
            case 'S': out = static_cast<int32_t>(env->GetStaticShortField(c, id)); break;
            case 'I': out = static_cast<int32_t>(env->GetStaticIntField(c, id)); break;
            case 'J': out = static_cast<int64_t>(env->GetStaticLongField(c, id)); break;
            case 'F': out = env->GetStaticFloatField(c, id); break;
            case 'D': out = env->GetStaticDoubleField(c, id); break;
            default: {
                jobject o = env->GetStaticObjectField(c, id);
                Check(env);
                out = Object(Global(env, o));
            }
        }
        Check(env);
        return out;
    }

    Value Call(const Handle& target, bool isStatic, std::string_view method, std::string_view signature,
               const std::vector<Value>& args) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        Signature sig = ParseMethod(signature, method);
        std::vector<jvalue> a = ToArgs(sig, args, method);
        jobject t = Unwrap(target);
        std::string m(method), s(signature);
        const jvalue* av = a.empty() ? nullptr : a.data();
        if (isStatic) {
            auto c = static_cast<jclass>(t);
            jmethodID id = env->GetStaticMethodID(c, m.c_str(), s.c_str());
            Check(env);
            return Invoke(env, sig.result, [&](auto tag) { return CallStatic(env, c, id, av, tag); });
        }
        jclass c = env->GetObjectClass(t);
        jmethodID id = env->GetMethodID(c, m.c_str(), s.c_str());
        Check(env);
        return Invoke(env, sig.result, [&](auto tag) { return CallInstance(env, t, id, av, tag); });
    }

    std::shared_ptr<Handle> New(const Handle& cls, std::string_view signature,
                                const std::vector<Value>& args) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        Signature sig = ParseMethod(signature, "<init>");
        if (sig.result != 'V') Fail("java.lang.IllegalArgumentException", "a constructor's signature ends in V");
        std::vector<jvalue> a = ToArgs(sig, args, "<init>");
        auto c = static_cast<jclass>(Unwrap(cls));
        jmethodID id = env->GetMethodID(c, "<init>", std::string(signature).c_str());
        Check(env);
        jobject o = env->NewObjectA(c, id, a.empty() ? nullptr : a.data());
        Check(env);
        return Global(env, o);
    }

    std::shared_ptr<Handle> NewString(std::string_view utf8) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        jstring s = NewJString(env, utf8);
        Check(env);
        return Global(env, s);
    }

    std::string Text(const Handle& string) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        jobject o = Unwrap(string);
        if (!env->IsInstanceOf(o, TheVm().stringClass))
            Fail("java.lang.ClassCastException", "the object is not a java.lang.String");
        std::string out = StringText(env, static_cast<jstring>(o));
        Check(env);
        return out;
    }

    std::shared_ptr<Handle> NewRunnable(std::function<void()> run) override {
        const CountedOp op;
        JNIEnv* env = E();
        LocalFrame frame(env);
        RunnableRegistry& r = Runnables();
        int64_t id;
        {
            std::lock_guard lock(r.m);
            id = ++r.next;
            r.work.emplace(id, std::make_shared<std::function<void()>>(std::move(run)));
        }
        Vm& v = TheVm();
        jobject o = env->NewObject(v.runnableClass, v.runnableInit, static_cast<jlong>(id));
        if (env->ExceptionCheck() || !o) {
            std::lock_guard lock(r.m);
            r.work.erase(id);
        }
        Check(env);
        return Global(env, o);
    }

private:
    JNIEnv* E() const { return Env(classPath_); }

    // One tag type per result kind, so that one switch serves static and instance calls.
    template <char K>
    struct Kind {};

    template <class F>
    static Value Invoke(JNIEnv* env, char result, F&& call) {
        Value out;
        switch (result) {
            case 'V': call(Kind<'V'>{}); break;
            case 'Z': out = call(Kind<'Z'>{}) == JNI_TRUE; break;
            case 'B': out = static_cast<int32_t>(call(Kind<'B'>{})); break;
            case 'C': out = static_cast<int32_t>(call(Kind<'C'>{})); break;
            case 'S': out = static_cast<int32_t>(call(Kind<'S'>{})); break;
            case 'I': out = static_cast<int32_t>(call(Kind<'I'>{})); break;
            case 'J': out = static_cast<int64_t>(call(Kind<'J'>{})); break;
            case 'F': out = static_cast<float>(call(Kind<'F'>{})); break;
            case 'D': out = static_cast<double>(call(Kind<'D'>{})); break;
            default: {
                jobject o = call(Kind<'L'>{});
                Check(env);
                return Object(Global(env, o));
            }
        }
        Check(env);
        return out;
    }

#define PV_JNI_CALLS(K, T, Name)                                                          \
    static T CallStatic(JNIEnv* e, jclass c, jmethodID id, const jvalue* a, Kind<K>) {    \
        return e->CallStatic##Name##MethodA(c, id, a);                                    \
    }                                                                                     \
    static T CallInstance(JNIEnv* e, jobject o, jmethodID id, const jvalue* a, Kind<K>) { \
        return e->Call##Name##MethodA(o, id, a);                                          \
    }
    PV_JNI_CALLS('V', void, Void)
    PV_JNI_CALLS('Z', jboolean, Boolean)
    PV_JNI_CALLS('B', jbyte, Byte)
    PV_JNI_CALLS('C', jchar, Char)
    PV_JNI_CALLS('S', jshort, Short)
    PV_JNI_CALLS('I', jint, Int)
    PV_JNI_CALLS('J', jlong, Long)
    PV_JNI_CALLS('F', jfloat, Float)
    PV_JNI_CALLS('D', jdouble, Double)
    PV_JNI_CALLS('L', jobject, Object)
#undef PV_JNI_CALLS

    std::string classPath_;
};

}  // namespace

std::shared_ptr<Backend> MakeJniBackend(JniOptions options) { return std::make_shared<JniBackend>(std::move(options)); }

void StartJvm(const std::string& classPath) {
    try {
        StartVm(classPath, false);
    } catch (const JavaError&) {
        // Kept: the first bridge call tells it.
    }
}

bool JvmRunning() { return TheVm().vm.load() != nullptr; }

double JvmStartSeconds() { return TheVm().startSeconds.load(); }

bool AwaitUiThreadIdle(double timeoutSeconds) {
    Vm& v = TheVm();
    if (!v.vm.load()) return true;
    // Ended first: equal counts then mean that no operation was under way
    // between the two reads, so every one begun before has ended.
    const uint64_t ended = g_opsEnded.load();
    const uint64_t begun = g_opsBegun.load();
    // Found idle, and no operation has begun since: nothing can have been posted.
    if (g_idleAtOps.load() == begun) {
        (void)g_nativeDone.load(std::memory_order_acquire);
        return true;
    }
    try {
        JNIEnv* env = Env({});
        LocalFrame frame(env);
        auto ms = static_cast<jlong>(timeoutSeconds * 1000.0 + 0.5);
        jboolean idle = env->CallStaticBooleanMethod(v.uiThreadClass, v.awaitIdle, ms);
        Check(env);
        (void)g_nativeDone.load(std::memory_order_acquire);
        g_idleAtOps.store(idle == JNI_TRUE && ended == begun ? begun : kIdleUnknown);
        return idle == JNI_TRUE;
    } catch (const JavaError&) { return false; }
}

}  // namespace pv::java
