# One library per folder of src/, and the include scope that keeps the layers
# apart.
#
# Headers are included by folder ("bitmap/BitPlane.h"). A target does not get
# src/ as an include root, which would expose every folder: each layer gets a
# folder of its own in the build tree that holds a single link, named after the
# layer, to its source folder. A target sees its own layer's link and, through
# target_link_libraries, the links of the layers it links; an include that runs
# up a layer, or sideways into a layer it does not link, then fails to compile.

# quimbrel_layer_scope(TARGET FOLDER): TARGET's headers are "FOLDER/....h".
function(quimbrel_layer_scope target folder)
  set(scope "${PROJECT_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${scope}")
  if(NOT EXISTS "${scope}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${scope}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${scope}")
  else()
    target_include_directories(${target} PUBLIC "${scope}")
  endif()
endfunction()

# quimbrel_layer(FOLDER [DEPENDS target...]): the static library
# quimbrel_FOLDER built from every .cpp of src/FOLDER, linking the given lower
# layers publicly (their headers appear in this layer's).
function(quimbrel_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  add_library(quimbrel_${folder} STATIC ${sources})
  quimbrel_layer_scope(quimbrel_${folder} ${folder})
  if(arg_DEPENDS)
    target_link_libraries(quimbrel_${folder} PUBLIC ${arg_DEPENDS})
  endif()
  quimbrel_warnings(quimbrel_${folder})
endfunction()
