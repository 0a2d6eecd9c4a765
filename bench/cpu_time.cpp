// Runs a program and writes the CPU time it took, user and system, in seconds
// with microseconds ("0.104512 0.008001"): /usr/bin/time keeps only
// hundredths, a tenth of what a peer's 20 s render costs.
//
//   quendra-cpu-time OUTPUT-FILE PROGRAM [ARGUMENTS...]
//
// The program's output is its own; the exit status is the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quendra-cpu-time OUTPUT-FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child) return 2;
    if (FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld.%06ld %ld.%06ld\n", long(usage.ru_utime.tv_sec), long(usage.ru_utime.tv_usec),
                     long(usage.ru_stime.tv_sec), long(usage.ru_stime.tv_usec));
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
