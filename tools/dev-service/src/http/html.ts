// Tiny HTML helpers for the few pages a browser sees (consent, sign-up, errors).

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** A complete page around `body` (already HTML). The title is escaped here. */
export function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #f8fafc; color: #0f172a; font-family: system-ui, -apple-system, 'Segoe UI', sans-serif; }
  main { background: #fff; border: 1px solid #e2e8f0; border-radius: 16px; padding: 32px 40px;
         max-width: 440px; box-shadow: 0 1px 3px rgba(15, 23, 42, 0.06); }
  h1 { font-size: 18px; margin: 0 0 12px; }
  p { font-size: 14px; line-height: 1.5; color: #334155; margin: 0 0 12px; }
  .muted { color: #64748b; font-size: 12px; }
  .badge { display: inline-block; font-size: 12px; background: #fef3c7; color: #92400e;
           border-radius: 6px; padding: 2px 8px; margin-bottom: 12px; }
  button, a.button { display: inline-block; font: inherit; font-size: 14px; font-weight: 600; color: #fff;
           background: #2563eb; border: 0; border-radius: 8px; padding: 10px 20px; cursor: pointer;
           text-decoration: none; }
  code { font-size: 12px; background: #f1f5f9; padding: 1px 4px; border-radius: 4px; word-break: break-all; }
</style>
</head>
<body>
<main>
<span class="badge">Development service</span>
${body}
</main>
</body>
</html>
`;
}

export function errorPage(title: string, detail: string): string {
  return page(title, `<h1>${escapeHtml(title)}</h1>\n<p>${escapeHtml(detail)}</p>`);
}
