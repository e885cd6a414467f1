/** The quick-add window's first screen. It runs without a query client, so it uses no queries. */
export function QuickAddPlaceholder({ label }: { label: string }) {
  return (
    <div
      className="quickadd m-2 rounded-lg bg-white p-3 text-sm text-slate-700 shadow"
      data-testid="quickadd-placeholder"
    >
      Quick add · <span data-testid="window-label">{label}</span>
    </div>
  );
}
