# Runs CheckChapters.cmake over the fixture trees of testdata/chapters and
# checks each verdict: a clean tree passes, a lower chapter or the top level
# including a later chapter fails naming the file, an exception with its
# reason allows it, and an exception without a reason or matching nothing
# fails.
cmake_minimum_required(VERSION 3.25)
set(here ${CMAKE_CURRENT_LIST_DIR})
set(fx ${here}/testdata/chapters)

function(expect name tree exceptions want_ok want_text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIR=${fx}/${tree} -DPREFIX=fx -DCHAPTERS=low,high -DEXCEPTIONS=${exceptions}
            -P ${here}/CheckChapters.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " text "${out}${err}")
  string(REGEX REPLACE " +" " " text "${text}")
  if(want_ok AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: expected to pass, failed: ${text}")
  elseif(NOT want_ok AND rc EQUAL 0)
    message(SEND_ERROR "${name}: expected to fail, passed: ${text}")
  endif()
  if(want_text AND NOT text MATCHES "${want_text}")
    message(SEND_ERROR "${name}: expected \"${want_text}\" in: ${text}")
  endif()
endfunction()

expect("clean tree" good "" TRUE "keep the chapter order")
expect("lower includes higher" bad "" FALSE "fx/low/a.cpp: chapter low includes fx/high/b.h of the later chapter high")
expect("top level includes higher" top "" FALSE "fx/pkg.h: the package's top-level file includes fx/high/b.h")
expect("allowed with a reason" bad ${fx}/allow.txt TRUE "")
expect("exception without a reason" bad ${fx}/noreason.txt FALSE "is not")
expect("stale exception" good ${fx}/stale.txt FALSE "matches no include any more")
