// The JNI backend's calls in a build without it (PELLAVINE_JAVA off): no JVM
// is ever started, and the bridge answers as on a platform without Java.
#include "platform/java/jni/java_jni.h"

namespace pv::java {

std::shared_ptr<Backend> MakeJniBackend(JniOptions) { return MakeNoJavaBackend(); }

void StartJvm(const std::string&) {}

bool JvmRunning() { return false; }

double JvmStartSeconds() { return 0; }

bool AwaitUiThreadIdle(double) { return true; }

}  // namespace pv::java
