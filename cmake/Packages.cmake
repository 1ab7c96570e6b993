# Every package folder, in dependency order.
foreach(dir
    internal/tavro
    internal/team
    internal/session
    internal/tavro/tavrotest
    velk/i18n)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
