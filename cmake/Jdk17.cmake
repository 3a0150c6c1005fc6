# The JDK 17 that the build compiles the jar and the JNI code with: JAVA_HOME as given
# (-DJAVA_HOME=DIR), else the one tools/java-home finds. Its javac must say 17, and every JDK path
# in the cache (java, javac, jar, jni.h, libjvm...) must lie in it: a path that another JDK left in
# the cache (an earlier configure with another JAVA_HOME) is looked up again.
if(NOT JAVA_HOME)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/java-home OUTPUT_VARIABLE VORLA_FOUND_JAVA_HOME
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE VORLA_JAVA_HOME_STATUS)
  if(NOT VORLA_JAVA_HOME_STATUS EQUAL 0)
    message(FATAL_ERROR "No JDK 17 found: tools/setup installs it, or give one with -DJAVA_HOME=DIR")
  endif()
endif()
set(JAVA_HOME ${VORLA_FOUND_JAVA_HOME} CACHE PATH "JDK used for jni.h, libjvm and javac")

if(NOT EXISTS ${JAVA_HOME}/bin/javac)
  message(FATAL_ERROR "JAVA_HOME=${JAVA_HOME} is not a JDK 17: it has no bin/javac (tools/java-home prints the JDK 17's folder)")
endif()
execute_process(COMMAND ${JAVA_HOME}/bin/javac -version OUTPUT_VARIABLE VORLA_JAVAC_SAYS ERROR_VARIABLE VORLA_JAVAC_SAYS
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT VORLA_JAVAC_SAYS MATCHES "^javac 17\\.")
  message(FATAL_ERROR "JAVA_HOME=${JAVA_HOME} is not a JDK 17: its bin/javac says \"${VORLA_JAVAC_SAYS}\" "
                      "(tools/java-home prints the JDK 17's folder)")
endif()

set(VORLA_JDK_PATHS Java_JAVA_EXECUTABLE Java_JAVAC_EXECUTABLE Java_JAR_EXECUTABLE Java_JAVADOC_EXECUTABLE
    Java_JARSIGNER_EXECUTABLE Java_IDLJ_EXECUTABLE Java_JAVAH_EXECUTABLE JAVA_INCLUDE_PATH JAVA_INCLUDE_PATH2
    JAVA_AWT_INCLUDE_PATH JAVA_AWT_LIBRARY JAVA_JVM_LIBRARY)
get_filename_component(VORLA_JDK ${JAVA_HOME} REALPATH)
# True in OUT when PATH lies in the JDK (links resolved, as the alternatives make them).
function(vorla_in_jdk path out)
  get_filename_component(real "${path}" REALPATH)
  string(FIND "${real}/" "${VORLA_JDK}/" at)
  if(at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
foreach(v ${VORLA_JDK_PATHS})
  if(DEFINED CACHE{${v}} AND ${v})
    vorla_in_jdk("${${v}}" in)
    if(NOT in)
      unset(${v} CACHE)
    endif()
  endif()
endforeach()

set(ENV{JAVA_HOME} ${JAVA_HOME})
find_package(Java 17 REQUIRED COMPONENTS Development)
find_package(JNI REQUIRED)
foreach(v ${VORLA_JDK_PATHS})
  if(${v})
    vorla_in_jdk("${${v}}" in)
    if(NOT in)
      message(FATAL_ERROR "${v} is ${${v}}, not in JAVA_HOME=${JAVA_HOME}: its JDK lacks it")
    endif()
  endif()
endforeach()
