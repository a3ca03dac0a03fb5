# Builds the front end into OUT_DIR; installs the locked packages first when they are missing.
# A lock newer than the installed tree (or no tree at all) means npm ci. Quiet when all is well:
# only warnings and errors are printed (not npm's banner nor the list of assets).
if(${WEB_DIR}/package-lock.json IS_NEWER_THAN ${WEB_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY ${WEB_DIR}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()
execute_process(COMMAND ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir
                        --logLevel warn
                WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front-end build failed")
endif()
