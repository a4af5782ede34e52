# The JNI backend (pv_java_jni) and the jar of the phone's stand-in classes,
# compiled from classes/ at build time. The JVM library is opened at run time
# (platform/dynlib), so nothing links against it and start-up never loads it.
include_guard(GLOBAL)

find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)
# FindJNI looks under JAVA_HOME; without one, use the JDK that javac belongs to.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(_pv_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(JAVA_HOME "${_pv_javac}/../.." ABSOLUTE)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)

set(_pv_classes ${CMAKE_CURRENT_LIST_DIR}/classes)
# Bytecode for Java 17 whichever javac builds it.
set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -Xlint:all,-serial -Werror)
add_jar(pellavine_android
  SOURCES
    ${_pv_classes}/android/app/Activity.java
    ${_pv_classes}/android/app/Application.java
    ${_pv_classes}/android/content/Context.java
    ${_pv_classes}/android/content/Intent.java
    ${_pv_classes}/android/content/pm/PackageManager.java
    ${_pv_classes}/android/widget/Toast.java
    ${_pv_classes}/com/pellavine/bridge/Native.java
    ${_pv_classes}/com/pellavine/bridge/NativeRunnable.java
    ${_pv_classes}/com/pellavine/player/PlayerActivity.java
    ${_pv_classes}/com/pellavine/player/UiThread.java
  OUTPUT_NAME pellavine-android
  OUTPUT_DIR ${CMAKE_BINARY_DIR})
unset(CMAKE_JAVA_COMPILE_FLAGS)

add_library(pv_java_jni STATIC ${CMAKE_CURRENT_LIST_DIR}/java_jni.cpp)
target_include_directories(pv_java_jni PRIVATE ${JNI_INCLUDE_DIRS})
target_compile_definitions(pv_java_jni PRIVATE
  PV_JVM_LIBRARY="${JAVA_JVM_LIBRARY}"
  PV_ANDROID_JAR="${CMAKE_BINARY_DIR}/pellavine-android.jar")
target_link_libraries(pv_java_jni PUBLIC pv_java PRIVATE pv_log pv_dynlib)
add_dependencies(pv_java_jni pellavine_android)
unset(_pv_classes)
unset(_pv_javac)
