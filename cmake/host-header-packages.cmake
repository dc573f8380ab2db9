# Header-only packages of the build machine, for a cross build. Debian's
# nlohmann-json is the same for every target, but a cross build finds no
# package outside the target's tree, and must not put the build machine's
# /usr/include on its include path: its headers are offered from a
# directory of their own, as the package nlohmann_json with the version the
# build machine's package declares.
find_path(DQTEST_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(DQTEST_HOST_NLOHMANN_JSON_VERSION nlohmann_jsonConfigVersion.cmake
  PATHS /usr/share/cmake/nlohmann_json /usr/lib/cmake/nlohmann_json NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DQTEST_HOST_NLOHMANN_JSON OR NOT DQTEST_HOST_NLOHMANN_JSON_VERSION)
  message(FATAL_ERROR "nlohmann_json not found on the build machine (Debian package nlohmann-json3-dev)")
endif()

set(dir ${CMAKE_BINARY_DIR}/host-packages)
file(MAKE_DIRECTORY ${dir}/include ${dir}/nlohmann_json)
file(CREATE_LINK ${DQTEST_HOST_NLOHMANN_JSON}/nlohmann ${dir}/include/nlohmann SYMBOLIC)
file(COPY ${DQTEST_HOST_NLOHMANN_JSON_VERSION} DESTINATION ${dir}/nlohmann_json)
file(WRITE ${dir}/nlohmann_json/nlohmann_jsonConfig.cmake "\
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
endif()
")
set(nlohmann_json_DIR ${dir}/nlohmann_json CACHE PATH "nlohmann_json for the cross build" FORCE)
