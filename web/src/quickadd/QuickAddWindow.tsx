/**
 * The quick-add window's page. It runs without a query client, so nothing here may use queries.
 * For now it only shows that it is the quick-add window.
 */
export function QuickAddWindow() {
  return (
    <div
      className="quickadd m-2 rounded-lg bg-white p-3 text-sm text-slate-700 shadow"
      data-testid="quickadd-placeholder"
    >
      Quick add · <span data-testid="window-label">quickadd</span>
    </div>
  );
}
