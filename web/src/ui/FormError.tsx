/** A form's error line, announced when it appears. */
export function FormError({ text }: { text: string | null | undefined }) {
  return text ? (
    <p role="alert" className="text-sm text-red-600 dark:text-red-400">
      {text}
    </p>
  ) : null;
}
