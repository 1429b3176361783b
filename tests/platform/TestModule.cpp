// A small module that the library tests load at run time.

extern "C" {

__attribute__((visibility("default"))) int orvoTestAnswer() {
    return 42;
}

__attribute__((visibility("default"))) int orvoTestValue = 7;
}
