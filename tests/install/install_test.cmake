# Installs the build into a scratch prefix, then configures, builds and runs a
# consumer project against it. Run with -DBUILD_DIR=... -DSCRATCH=... -DSOURCE=...
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(file include/Kelvio.h include/Kelvio_cl.h include/Kelvio_gl.h include/Kelvio_metal.h include/Kelvio_directx12.h)
  if(NOT EXISTS ${SCRATCH}/prefix/${file})
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()
file(GLOB libraries ${SCRATCH}/prefix/lib*/libKelvio64.so.1)
if(NOT libraries)
  message(FATAL_ERROR "libKelvio64.so.1 (versioned soname) not installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/build
                        -DCMAKE_PREFIX_PATH=${SCRATCH}/prefix
                        "-DCMAKE_BUILD_RPATH=${SCRATCH}/prefix/lib"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer build failed")
endif()
foreach(program consumer_cmake consumer_pkgconfig)
  execute_process(COMMAND ${SCRATCH}/build/${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed: ${rc}")
  endif()
endforeach()
