// libFuzzer supplies main(); the entry point lives in fuzz_load.cpp.
