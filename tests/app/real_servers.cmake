# Downloads from real web servers on loopback; a missing server program skips only its test.
foreach(server python nginx node apache)
  add_test(NAME real_server_${server}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/app/real_servers.py $<TARGET_FILE:quorp> ${server})
  set_tests_properties(real_server_${server} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
