/* A program as built against version 1.0, whose options ended at max_value:
 * example_1_0 WIDTH HEIGHT < in > out, as example.c.  The word after its
 * options must come through corvane_options_init and corvane_open untouched
 * and unread. */
#include <corvane.h>
#include <stdio.h>
#include <stdlib.h>

struct options_1_0 {
    int width, height, threads, kernels, layout, max_value;
};

int main(int argc, char **argv)
{
    /* 0 after the options: read as the later `refine`, it would switch the
     * refinement off; written, it would show. */
    struct {
        struct options_1_0 options;
        int after;
    } framed = {{0, 0, 0, 0, 0, 0}, 0};
    corvane_session *session;
    corvane_options_init((corvane_options *)&framed.options);
    if (framed.after != 0 || framed.options.threads != 1 || framed.options.max_value != 255) {
        fprintf(stderr, "example_1_0: corvane_options_init wrote past the 1.0 options\n");
        return 3;
    }
    framed.options.width = argc == 3 ? atoi(argv[1]) : 0;
    framed.options.height = argc == 3 ? atoi(argv[2]) : 0;
    int status = corvane_open((const corvane_options *)&framed.options, &session);
    size_t row = (size_t)framed.options.width;
    size_t size = status == CORVANE_OK ? row * (size_t)framed.options.height : 0;
    unsigned char *cfa = malloc(size), *rgb = malloc(3 * size);
    if (status == CORVANE_OK && (!cfa || !rgb))
        status = CORVANE_E_NOMEM;
    for (int more = status == CORVANE_OK; more;) {
        more = fread(cfa, 1, size, stdin) == size;
        status = more ? corvane_push(session, cfa, row) : corvane_finish(session);
        while (status >= 0 && (status = corvane_pull(session, rgb, 3 * row)) == 1)
            fwrite(rgb, 3, size, stdout);
        more = more && status >= 0;
    }
    if (status < 0)
        fprintf(stderr, "example_1_0: %s\n", corvane_strerror(status));
    free(cfa);
    free(rgb);
    corvane_close(session);
    return status < 0;
}
