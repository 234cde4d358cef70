/* Demosaicks raw GRBG frames of WIDTH x HEIGHT bytes from standard input
 * into raw RGB frames on standard output:  example WIDTH HEIGHT < in > out */
#include <corvane.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    corvane_options options;
    corvane_session *session;
    corvane_options_init(&options);
    options.width = argc == 3 ? atoi(argv[1]) : 0;
    options.height = argc == 3 ? atoi(argv[2]) : 0;
    int status = corvane_open(&options, &session);
    size_t row = (size_t)options.width, size = status == CORVANE_OK ? row * (size_t)options.height : 0;
    unsigned char *cfa = malloc(size), *rgb = malloc(3 * size);
    if (status == CORVANE_OK && (!cfa || !rgb))
        status = CORVANE_E_NOMEM;
    for (int more = status == CORVANE_OK; more;) {
        more = fread(cfa, 1, size, stdin) == size;
        status = more ? corvane_push(session, cfa, row) : corvane_finish(session);
        /* Every ready frame at once: a push never finds one waiting. */
        while (status >= 0 && (status = corvane_pull(session, rgb, 3 * row)) == 1)
            fwrite(rgb, 3, size, stdout);
        more = more && status >= 0;
    }
    if (status < 0)
        fprintf(stderr, "example: %s\n", corvane_strerror(status));
    free(cfa);
    free(rgb);
    corvane_close(session);
    return status < 0;
}
