// Errors a handler throws to end a request with a given answer. The server turns
// them into responses, so handlers can bail out from any depth.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: JsonValue | string,
    readonly headers: Record<string, string> = {},
  ) {
    super(typeof body === 'string' ? body : JSON.stringify(body));
  }
}

/**
 * The REST API's error body: `error` is the human text the client shows, `code`
 * the machine-readable reason. Extra fields (such as `remedy`) ride along.
 */
export function apiError(
  status: number,
  code: string,
  message: string,
  extra: Record<string, JsonValue> = {},
  headers: Record<string, string> = {},
): HttpError {
  return new HttpError(status, { ...extra, error: message, code }, headers);
}

/** OAuth error body ({error, error_description}) used by the token and registration endpoints. */
export function oauthError(
  status: number,
  error: string,
  description: string,
  headers: Record<string, string> = {},
): HttpError {
  return new HttpError(
    status,
    { error, error_description: description },
    { 'Cache-Control': 'no-store', Pragma: 'no-cache', ...headers },
  );
}

/** An HTML error page, for browser-facing endpoints that cannot redirect the error back. */
export class HtmlError extends Error {
  constructor(
    readonly status: number,
    readonly title: string,
    readonly detail: string,
  ) {
    super(detail);
  }
}
