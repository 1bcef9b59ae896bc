/* The floor of the server's start in bench_mcp_server: a C program that reads
 * one line from standard input and answers it with one line, the least any
 * program started to answer a request does.
 *
 *   printf '{"id":0}\n' | one_line_answer
 */

#include <stdio.h>

int main(void) {
    char line[65536];
    if (!fgets(line, sizeof line, stdin)) return 1;
    fputs("{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
