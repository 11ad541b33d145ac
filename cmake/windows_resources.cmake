# The Windows resources of both programs (winres/lidwarden.rc): a manifest, the version
# from project() and the application icon. The icon is drawn by the program's own icon
# code, through a small writer compiled for the build machine and run at build time.
enable_language(RC)
set(LW_RES_DIR ${CMAKE_BINARY_DIR}/winres)
foreach(program app tool)
  if(program STREQUAL app)
    set(LW_RES_NAME App)
    set(manifest lidwarden-app.manifest)
  else()
    set(LW_RES_NAME Tool)
    set(manifest lidwarden.manifest)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/winres/lidwarden.manifest.in ${LW_RES_DIR}/${manifest} @ONLY)
endforeach()

find_program(LW_HOST_CXX NAMES g++ c++ clang++ REQUIRED)
set(LW_ICON_WRITER_SOURCES
    ${CMAKE_SOURCE_DIR}/winres/make_icon.cpp ${CMAKE_SOURCE_DIR}/src/icon/app_icon.cpp
    ${CMAKE_SOURCE_DIR}/src/icon/shapes.cpp ${CMAKE_SOURCE_DIR}/src/icon/png.cpp ${CMAKE_SOURCE_DIR}/src/icon/ico.cpp)
file(GLOB LW_ICON_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/icon/*.h)
set(LW_ICON_WRITER ${LW_RES_DIR}/make_icon)
set(LW_ICON_FILE ${LW_RES_DIR}/lidwarden.ico)
add_custom_command(
  OUTPUT ${LW_ICON_WRITER}
  COMMAND ${LW_HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR}/src ${LW_ICON_WRITER_SOURCES} -o ${LW_ICON_WRITER}
  DEPENDS ${LW_ICON_WRITER_SOURCES} ${LW_ICON_HEADERS}
  COMMENT "Building the icon writer for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${LW_ICON_FILE}
  COMMAND ${LW_ICON_WRITER} ${LW_ICON_FILE}
  DEPENDS ${LW_ICON_WRITER}
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(lw_app_icon DEPENDS ${LW_ICON_FILE})

set(LW_RC ${CMAKE_SOURCE_DIR}/winres/lidwarden.rc)
set(LW_RC_INPUTS ${LW_ICON_FILE} ${LW_RES_DIR}/lidwarden-app.manifest ${LW_RES_DIR}/lidwarden.manifest
    ${CMAKE_BINARY_DIR}/generated/lidwarden_version.h)
set_source_files_properties(${LW_RC} PROPERTIES OBJECT_DEPENDS "${LW_RC_INPUTS}")
# Object libraries of their own: the resource compiler takes none of the C++ options.
foreach(target lidwarden-app lidwarden)
  add_library(${target}-resources OBJECT ${LW_RC})
  target_include_directories(${target}-resources PRIVATE ${CMAKE_BINARY_DIR}/generated ${LW_RES_DIR})
  add_dependencies(${target}-resources lw_app_icon)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}-resources>)
endforeach()
target_compile_definitions(lidwarden-resources PRIVATE LW_RES_TOOL)
