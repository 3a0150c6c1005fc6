# Tests of the ring and multipart reader, the local HTTP client, upload, download and wallpaper,
# labelled sitetoolsplugin. Included by CMakeLists.txt beside this file.
if(TARGET vorla_testing AND TARGET vorla_testing_main)
  # The units on their own, against real files and a loopback server of the tests' own.
  vorla_test(sitetools_transfer_tests LABEL sitetoolsplugin
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RingAndMultipartTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/LocalHttpClientTest.cpp
            ${CMAKE_SOURCE_DIR}/sitetoolsplugin/CyclicBuffer.cpp
            ${CMAKE_SOURCE_DIR}/sitetoolsplugin/MultipartHandler.cpp
            ${CMAKE_SOURCE_DIR}/sitetoolsplugin/SimpleHttpRequester.cpp
    LIBS svcbase container
    ENVIRONMENT "VORLA_RUNTIME_CONFIG=${SITETOOLS_TEST_CONFIG}")
  target_include_directories(sitetools_transfer_tests PRIVATE ${CMAKE_SOURCE_DIR}/sitetoolsplugin)
endif()

if(TARGET vorla_testing AND TARGET vorla_testing_main AND TARGET sitetools_objects)
  # The handlers through the plugin's router with the request doubles, on real files.
  vorla_test(sitetools_transfer_handler_tests LABEL sitetoolsplugin
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TransferHandlersTest.cpp
    LIBS sitetools_objects svcbase container
    ENVIRONMENT "VORLA_RUNTIME_CONFIG=${SITETOOLS_TEST_CONFIG}")
endif()

# The image service (and, while the device state service is not in the route table, its home
# screen endpoints), played for the end-to-end tests by a plugin of their own.
if(TARGET container)
  add_library(sitetools_standin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/PhoneServicesStandIn.cpp)
  target_link_libraries(sitetools_standin PRIVATE runtime_headers container)
endif()

# End to end through lighttpd, once the JNI host and the container are built.
if(TARGET vorla_testing_jvm_main AND TARGET cgihost AND TARGET httphost AND TARGET lighttpd AND TARGET accessguard
   AND TARGET sitetools_standin AND LIGHTTPD_PROGRAM)
  vorla_test(sitetools_transfer_e2e_tests JVM LABEL sitetoolsplugin
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TransferEndToEndTest.cpp
            ${CMAKE_SOURCE_DIR}/sitetoolsplugin/CyclicBuffer.cpp
            ${CMAKE_SOURCE_DIR}/sitetoolsplugin/SimpleHttpRequester.cpp
    LIBS container
    ENVIRONMENT "VORLA_RUNTIME_CONFIG=${SITETOOLS_TEST_CONFIG}" "LIGHTTPD_BIN=${LIGHTTPD_PROGRAM}")
  target_include_directories(sitetools_transfer_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/sitetoolsplugin)
  add_dependencies(sitetools_transfer_e2e_tests sitetoolsplugin sitetools_standin cgihost httphost lighttpd accessguard)
  # With the device state service built, wallpaper setting runs against it too.
  if(TARGET devicestateplugin)
    target_compile_definitions(sitetools_transfer_e2e_tests PRIVATE SITETOOLS_WITH_DEVICESTATE)
    add_dependencies(sitetools_transfer_e2e_tests devicestateplugin)
  endif()
endif()

# libFuzzer target over the multipart reader (configure with -DFUZZ=ON and clang).
if(FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES Clang)
  add_executable(sitetools_multipart_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/MultipartFuzzer.cpp
                 ${CMAKE_SOURCE_DIR}/sitetoolsplugin/CyclicBuffer.cpp ${CMAKE_SOURCE_DIR}/sitetoolsplugin/MultipartHandler.cpp)
  target_include_directories(sitetools_multipart_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/sitetoolsplugin)
  target_compile_options(sitetools_multipart_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(sitetools_multipart_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
