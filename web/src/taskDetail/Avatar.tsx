import { avatarInitials } from '../data/taskModel';

const palette = ['#6366f1', '#0ea5e9', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#14b8a6'];

function colourOf(name: string): string {
  let hash = 0;
  for (const ch of name) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  return palette[hash % palette.length]!;
}

/** A person (circle) or an agent (rounded square): the picture, or the initials on a colour. */
export function Avatar({
  src,
  name,
  size = 32,
  agent = false,
  className = '',
}: {
  src?: string | null;
  name: string;
  size?: number;
  agent?: boolean;
  className?: string;
}) {
  const shape = agent ? 'rounded-md' : 'rounded-full';
  if (src) {
    return (
      <img
        src={src}
        alt={name.trim() || 'Unknown'}
        width={size}
        height={size}
        className={`${shape} object-cover ${className}`}
        style={{ width: size, height: size }}
      />
    );
  }
  return (
    <span
      aria-hidden="true"
      className={`inline-flex shrink-0 items-center justify-center font-semibold text-white ${shape} ${className}`}
      style={{
        width: size,
        height: size,
        fontSize: Math.round(size * 0.4),
        backgroundColor: colourOf(name),
      }}
    >
      {avatarInitials(name)}
    </span>
  );
}
