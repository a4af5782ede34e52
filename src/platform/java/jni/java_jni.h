// The bridge over real JNI: a JVM in this process (Debian's OpenJDK 17 through
// the invocation API), running the phone's stand-in classes from the jar that
// the build makes. The JVM starts on the first bridge call, so a run that
// never calls Java never pays for it, or ahead of it on a thread of the app's
// (StartJvm), so that no frame waits for it. One JVM serves the whole process;
// each backend made here brings the native hooks of its phone.
//
// Threads: any thread may call. A thread that is not the JVM's is attached on
// its first call and detached when it ends. Every call clears a pending Java
// exception and throws it as JavaError(class, message).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/java/java.h"

namespace pv::java {

/// How to make a JNI backend.
struct JniOptions {
    /// Class path of the stand-in classes; empty: $PELLAVINE_ANDROID_JAR, else
    /// the jar beside the executable, else the one this build made. Used by the
    /// backend that starts the JVM; later backends share that JVM.
    std::string classPath;
    /// Hooks by name, answered while this backend lives (the latest made wins).
    std::map<std::string, NativeHook> hooks;
};

/// A backend over the process's JVM. Destroying it waits (briefly) for the UI
/// thread to finish what was posted to it, then withdraws its hooks.
std::shared_ptr<Backend> MakeJniBackend(JniOptions options = {});

/// Starts the process's JVM on the calling thread, unless it runs or failed to
/// start. The app calls it at launch on its task service; a bridge call made
/// while it runs waits for it. A failure is kept, and the first bridge call
/// logs it and throws it, as if that call had started the JVM. `classPath` is
/// as JniOptions::classPath.
void StartJvm(const std::string& classPath = {});
/// True once the process's JVM runs.
bool JvmRunning();
/// Seconds that starting the JVM took (0 before it started).
double JvmStartSeconds();
/// Waits until the phone's UI thread has run everything posted to it, at most
/// `timeoutSeconds`. True when it is idle; true at once before the JVM runs.
bool AwaitUiThreadIdle(double timeoutSeconds);

}  // namespace pv::java
