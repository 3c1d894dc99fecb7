# ie_codec(<name> SOURCES ... [LIBS ...] [READERS <code>...]): one codec library under
# imaging/codecs/<name>/. The codec exposes `void IERegisterCodec_<name>()`, which registers it
# with the IO engine; imaging/codecs collects every declared codec into IERegisterBuiltinCodecs().
# READERS names the file-type codes it reads, without their "io" prefix (TIFF, DCX); each gets
# its own fuzz target.
function(ie_codec name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS;READERS" ${ARGN})
  add_library(ie_codec_${name} STATIC ${C_SOURCES})
  target_link_libraries(ie_codec_${name} PUBLIC ie_core ${C_LIBS})
  set_property(GLOBAL APPEND PROPERTY IE_CODECS ${name})
  set_property(GLOBAL APPEND PROPERTY IE_READERS ${C_READERS})
endfunction()

# ie_test(<name> SOURCES ... LIBS ...): one GoogleTest binary registered with CTest.
function(ie_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ie_testmain ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "IE_CORPUS=${IE_CORPUS_DIR};IE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

function(ie_copy_beside_binaries file)
  if(EXISTS ${file})
    get_filename_component(n ${file} NAME)
    configure_file(${file} ${CMAKE_BINARY_DIR}/bin/${n} COPYONLY)
  endif()
endfunction()
