/* A valid 32-bit DLL that imports from a library no system has, so that it
   fails to load the way a provider does whose runtime is missing. */
__declspec(dllimport) int quendra_absent_function(void);
__declspec(dllexport) int missing_import_answer(void) { return quendra_absent_function(); }
