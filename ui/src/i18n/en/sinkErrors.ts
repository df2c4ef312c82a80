export const sinkErrors = {
  "sinkErrors.auth_failed": "The server refused the streaming password, or does not know this mount.",
  "sinkErrors.mount_busy": "Another source is already streaming to this mount.",
  "sinkErrors.forbidden": "The server refused this connection.",
  "sinkErrors.not_found": "The server does not know this mount.",
  "sinkErrors.unreachable": "Cannot connect to the server.",
  "sinkErrors.tls": "The secure connection to the server failed.",
  "sinkErrors.timeout": "The server did not answer in time.",
  "sinkErrors.protocol": "The server gave an unexpected answer.",
  "sinkErrors.http_error": "The server answered with an error.",
  "sinkErrors.stopped": "Connection stopped.",
};
