/* library_lines: runs a script through libtallowmark.so.1, one tm_call per
 * line, and writes each reply line to standard output, as `tallowmark run`
 * does; for timing the library's call path beside the command's.
 * Usage: library_lines SCRIPT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tallowmark.h>

int main(int argc, char **argv) {
  FILE *script;
  tm_control *control;
  char *line = NULL;
  size_t capacity = 0;
  ssize_t length;
  int failed = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: library_lines SCRIPT\n");
    return 2;
  }
  script = fopen(argv[1], "r");
  if (script == NULL) {
    perror(argv[1]);
    return 2;
  }
  control = tm_control_create();
  if (control == NULL) return 2;
  while ((length = getline(&line, &capacity, script)) > 0) {
    char *reply;
    if (line[length - 1] == '\n') line[length - 1] = '\0';
    reply = tm_call(control, line);
    if (reply == NULL) {
      failed = 1;
      break;
    }
    fputs(reply, stdout);
    fputc('\n', stdout);
    tm_free(reply);
  }
  free(line);
  tm_control_destroy(control);
  fclose(script);
  return failed;
}
