import { ideaStatusLabels, type IdeaStatus } from '../data/ideaModel';
import { ideaStatusChipClasses } from './ideaRules';

export function IdeaStatusChip({ status }: { status: IdeaStatus }) {
  return (
    <span
      data-status={status}
      className={`shrink-0 rounded-full px-2 py-0.5 text-xs ${ideaStatusChipClasses[status]}`}
    >
      {ideaStatusLabels[status]}
    </span>
  );
}
