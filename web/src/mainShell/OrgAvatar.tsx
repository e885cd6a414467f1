import { BrandMark } from '../ui/BrandMark';

/** The organisation's logo on white, or the brand mark when it has none (or it was skipped). */
export function OrgAvatar({
  name,
  logoDataUrl,
  className = 'h-[2rem] w-[2rem]',
}: {
  name: string;
  logoDataUrl: string | null;
  className?: string;
}) {
  if (logoDataUrl) {
    return (
      <img
        src={logoDataUrl}
        alt={name}
        className={`org-avatar shrink-0 rounded-md bg-white object-contain ${className}`}
      />
    );
  }
  return (
    <span
      role="img"
      aria-label={name}
      title={name}
      className={`org-avatar flex shrink-0 items-center justify-center ${className}`}
    >
      <BrandMark className="h-full w-full" />
    </span>
  );
}
