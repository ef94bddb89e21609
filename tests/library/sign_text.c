/* sign_text: signs a text with the installed library, as a C host would.
 * Usage: sign_text DN TEXT. Prints the SignData reply and the VerifyData
 * reply of the signature, one per line; exit 0 when both succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tallowmark.h>

/* Appends `text` to `line` as a JSON string; ASCII and UTF-8 pass through. */
static int append_string(char *line, size_t size, const char *text) {
  size_t used = strlen(line);
  if (used + 1 >= size) return 0;
  line[used++] = '"';
  for (; *text != '\0'; ++text) {
    if (used + 3 >= size) return 0;
    if (*text == '"' || *text == '\\') line[used++] = '\\';
    line[used++] = *text;
  }
  line[used++] = '"';
  line[used] = '\0';
  return 1;
}

/* Copies the "out" string of a reply as it stands in the JSON text,
 * escapes included (Base64 has only its line feeds escaped). */
static char *reply_out(const char *reply) {
  const char *start = strstr(reply, "\"out\":\"");
  const char *end;
  char *out;
  if (start == NULL) return NULL;
  start += 7;
  end = strchr(start, '"');
  if (end == NULL) return NULL;
  out = malloc((size_t)(end - start) + 1);
  if (out == NULL) return NULL;
  memcpy(out, start, (size_t)(end - start));
  out[end - start] = '\0';
  return out;
}

int main(int argc, char **argv) {
  static char line[65536];
  tm_control *control;
  char *reply;
  char *signature;
  int ok;
  if (argc != 3 || tm_abi_version() != 1) return 2;
  control = tm_control_create();
  if (control == NULL) return 2;

  strcpy(line, "[\"SignData\",");
  if (!append_string(line, sizeof line, argv[2])) return 2;
  strcat(line, ",");
  if (!append_string(line, sizeof line, argv[1])) return 2;
  strcat(line, "]");
  reply = tm_call(control, line);
  if (reply == NULL) return 2;
  printf("%s\n", reply);
  ok = strstr(reply, "\"status\":0") != NULL;
  signature = reply_out(reply);
  tm_free(reply);
  if (!ok || signature == NULL) return 1;

  /* The signature goes back as the JSON string it came as. */
  if (strlen(signature) + 32 >= sizeof line) return 2;
  strcpy(line, "[\"VerifyData\",\"");
  strcat(line, signature);
  strcat(line, "\",");
  if (!append_string(line, sizeof line, argv[2]) || strlen(line) + 2 >= sizeof line) return 2;
  strcat(line, "]");
  free(signature);
  reply = tm_call(control, line);
  if (reply == NULL) return 2;
  printf("%s\n", reply);
  ok = strstr(reply, "\"status\":0") != NULL;
  tm_free(reply);
  tm_control_destroy(control);
  return ok ? 0 : 1;
}
