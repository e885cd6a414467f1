/** The product's logo mark; the class gives its box. */
export function BrandMark({ className = '' }: { className?: string }) {
  return (
    <svg viewBox="0 0 40 40" role="img" aria-label="Veltora" className={className}>
      <rect width="40" height="40" rx="10" className="fill-primary" />
      <path
        d="M11 13.5 19 27.5 29 11"
        fill="none"
        stroke="white"
        strokeWidth="4"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <circle cx="30.5" cy="27.5" r="3" fill="white" opacity="0.85" />
    </svg>
  );
}
