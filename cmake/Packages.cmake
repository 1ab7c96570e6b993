# Every package folder, in dependency order.
foreach(dir
    internal/tavro
    internal/team
    internal/records
    internal/task
    internal/proposal
    internal/usage
    internal/skill
    internal/session
    internal/tavro/tavrotest
    velk/i18n
    velk/internal/platform
    velk/internal/accelerator
    velk/internal/watchdriver
    velk/internal/headless
    velk/internal/l10n
    velk)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
