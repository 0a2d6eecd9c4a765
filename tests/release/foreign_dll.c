/* A valid 32-bit DLL that is not a provider: it registers nothing. */
__declspec(dllexport) int foreign_answer(void) { return 42; }
