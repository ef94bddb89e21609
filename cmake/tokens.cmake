# Keys on PKCS #11 tokens: the platform loads modules with dlopen; the tests
# use a fake module of their own (one token that can lock, count its wrong
# PINs, have a PIN pad or be pulled out) beside SoftHSM 2.
target_link_libraries(tallowmark_platform PUBLIC ${CMAKE_DL_LIBS})

add_library(tallowmark_fake_pkcs11 MODULE ${CMAKE_SOURCE_DIR}/tests/platform/fake_pkcs11_module.cpp)
target_link_libraries(tallowmark_fake_pkcs11 PRIVATE OpenSSL::Crypto)
set_target_properties(tallowmark_fake_pkcs11 PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)

if(TARGET tallowmark_test_support)
  target_compile_definitions(tallowmark_test_support PUBLIC
    TALLOWMARK_FAKE_PKCS11="$<TARGET_FILE:tallowmark_fake_pkcs11>")
endif()
if(TARGET platform_tests)
  add_dependencies(platform_tests tallowmark_fake_pkcs11)
endif()
