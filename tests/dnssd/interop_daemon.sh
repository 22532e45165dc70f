interop_tests() { :; }
