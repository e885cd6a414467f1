import { useState, type ReactNode } from 'react';
import { ideaStatusLabels, isFinalIdeaStatus, type Idea } from '../data/ideaModel';
import { pickableProjects, type Project } from '../data/taskModel';
import { AutoGrowTitle, useFollowedText } from '../taskDetail';
import { ProjectPicker } from '../tasks/ProjectPicker';
import { OpenInWebButton } from '../ui/LinkActions';
import { SheetHeader } from '../ui/SheetHeader';
import { parseIdeaFeedback } from './ideaFeedback';
import { IdeaStatusChip } from './IdeaStatusChip';
import { ideaProjectLabel, ideaRouteLabel, nextIdeaStatuses } from './ideaRules';
import type { IdeaChanges } from './useIdeaActions';

export const deleteConfirmText =
  'Delete this idea? It goes to the recycle bin, and anything it was already promoted into is untouched.';
export const businessCaseNote =
  'Needs a business case? Open it in Veltora to send it to governance.';

export function noFeedbackText(debateOpen: boolean): string {
  return `No feedback yet. Ask for a critique and a suggested route, checked against your goals${
    debateOpen ? ' and the debate so far' : ''
  }.`;
}

export interface IdeaDetailProps {
  idea: Idea;
  projects: readonly Project[];
  busyFeedback: boolean;
  busyAction: boolean;
  error: string | null;
  onBack: () => void;
  onFeedback: () => void;
  onStatus: (status: string) => void;
  onPromoteTask: (projectId: string) => void;
  onOpenInWeb: () => void;
  /** Absent without the right to edit. */
  onEdit?: (changes: IdeaChanges) => void;
  /** Absent without the right to delete. */
  onDelete?: () => void;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-5" aria-label={title}>
      <h3 className="mb-2 text-sm text-slate-800 dark:text-slate-100">{title}</h3>
      {children}
    </section>
  );
}

const buttonClass =
  'rounded-md border border-slate-200 px-2.5 py-1 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800';
const primaryClass =
  'rounded-md bg-primary px-2.5 py-1 text-sm text-on-primary hover:opacity-90 disabled:opacity-50';

type ProjectChoice = Pick<Project, 'id' | 'name' | 'color'>;

/**
 * The projects an idea can be promoted into: the pickable ones, the chosen one, and the idea's
 * own project, which is offered under its name even when the loaded projects do not hold it.
 */
export function promotionChoices(
  projects: readonly Project[],
  chosenId: string | null,
  idea: Pick<Idea, 'projectId' | 'projectName'>,
): ProjectChoice[] {
  const choices: ProjectChoice[] = pickableProjects(projects, chosenId);
  const own = idea.projectId;
  if (!own || choices.some((p) => p.id === own)) return choices;
  const known = projects.find((p) => p.id === own);
  if (known) return [...choices, known];
  return idea.projectName
    ? [...choices, { id: own, name: idea.projectName, color: null }]
    : choices;
}

/** The detail sheet of one idea; its owner mounts it afresh for another idea. */
export function IdeaDetail({
  idea,
  projects,
  busyFeedback,
  busyAction,
  error,
  onBack,
  onFeedback,
  onStatus,
  onPromoteTask,
  onOpenInWeb,
  onEdit,
  onDelete,
}: IdeaDetailProps) {
  const final = isFinalIdeaStatus(idea.status);
  const editable = !!onEdit && !final;
  const title = useFollowedText(idea.title);
  const description = useFollowedText(idea.description ?? '');
  const [chosenProjectId, setChosenProjectId] = useState<string | null>(idea.projectId);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const feedback = parseIdeaFeedback(idea.aiFeedback);
  const offered = nextIdeaStatuses(idea.status);
  const projectChoices = promotionChoices(projects, chosenProjectId, idea);

  const commitTitle = () => {
    if (!onEdit) return;
    const text = title.value.trim();
    if (text === '') {
      title.reset();
      return;
    }
    if (text === idea.title) {
      title.reset();
      return;
    }
    // The field holds what was sent, so the service's answer reads as "untouched" again.
    title.setValue(text);
    onEdit({ title: text });
  };

  const commitDescription = () => {
    if (!onEdit) return;
    const text = description.value;
    // null and "" are the same empty description: leaving an empty field sends nothing.
    if (text === (idea.description ?? '')) return;
    onEdit({ description: text === '' ? null : text });
  };

  return (
    <div className="flex min-h-full flex-col" data-view="idea-detail">
      <SheetHeader
        title="Idea"
        onBack={onBack}
        testId="idea-detail-back"
        actions={<OpenInWebButton onOpen={onOpenInWeb} />}
      />
      <div className="mx-auto w-full max-w-3xl flex-1 px-4 pb-8 pt-3">
        {error ? (
          <p
            role="alert"
            className="mb-2 rounded-md bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-500/10 dark:text-red-300"
          >
            {error}
          </p>
        ) : null}

        {editable ? (
          <AutoGrowTitle
            value={title.value}
            onChange={title.setValue}
            onCommit={commitTitle}
            ariaLabel="Idea title"
            testId="idea-detail-title"
            className="text-lg text-slate-900 dark:text-slate-100"
          />
        ) : (
          <h2 data-selectable className="text-lg text-slate-900 dark:text-slate-100">
            {idea.title}
          </h2>
        )}

        <div className="mt-2 flex flex-wrap items-center gap-2 text-xs">
          <IdeaStatusChip status={idea.status} />
          <span className="text-slate-600 dark:text-slate-300">{ideaProjectLabel(idea)}</span>
        </div>

        {editable ? (
          <textarea
            rows={3}
            aria-label="Idea description"
            placeholder="Add more detail…"
            value={description.value}
            onChange={(e) => description.setValue(e.target.value)}
            onBlur={commitDescription}
            className="mt-3 block w-full resize-y rounded-md border border-slate-200 bg-transparent px-2 py-1 text-sm dark:border-slate-700"
          />
        ) : idea.description ? (
          <p
            data-selectable
            className="mt-3 whitespace-pre-wrap text-sm text-slate-700 dark:text-slate-200"
          >
            {idea.description}
          </p>
        ) : null}

        {idea.sourceUrl ? (
          <p
            data-selectable
            title={idea.sourceUrl}
            className="mt-2 truncate text-xs text-slate-500 dark:text-slate-400"
          >
            {idea.sourceUrl}
          </p>
        ) : null}

        <Section title="AI feedback">
          {!final ? (
            <button
              type="button"
              className={`${buttonClass} mb-2`}
              disabled={busyFeedback}
              onClick={onFeedback}
            >
              {busyFeedback ? '…' : feedback ? 'Re-run' : 'Get AI feedback'}
            </button>
          ) : null}
          {feedback ? (
            <div className="space-y-1.5 text-sm text-slate-700 dark:text-slate-200">
              <p data-selectable>{feedback.critique}</p>
              {feedback.strategicAlignment ? (
                <p data-selectable>
                  <span className="text-slate-500">Fit:</span> {feedback.strategicAlignment}
                </p>
              ) : null}
              {feedback.questions.length > 0 ? (
                <ul data-selectable className="list-disc pl-5">
                  {feedback.questions.map((q, i) => (
                    <li key={i}>{q}</li>
                  ))}
                </ul>
              ) : null}
              {feedback.nextStep ? (
                <p data-selectable>
                  <span className="text-slate-500">Next:</span> {feedback.nextStep}
                </p>
              ) : null}
              <p data-selectable>
                Suggests{' '}
                <b className="font-semibold">{ideaRouteLabel(feedback.recommendedRoute)}</b>.{' '}
                {feedback.routeReason}
              </p>
            </div>
          ) : (
            <p className="text-sm text-slate-500 dark:text-slate-400">
              {noFeedbackText(idea.debateOpenedAt !== null)}
            </p>
          )}
        </Section>

        {!final ? (
          <Section title="Make it real">
            <div className="flex flex-wrap items-center gap-2">
              <ProjectPicker
                projects={projectChoices}
                value={chosenProjectId}
                onChange={setChosenProjectId}
                compact
                ariaLabel="Project"
                placeholder="Choose a project…"
                portalMenu
                disabled={busyAction}
              />
              <button
                type="button"
                className={primaryClass}
                disabled={!chosenProjectId || busyAction}
                onClick={() => {
                  if (chosenProjectId) onPromoteTask(chosenProjectId);
                }}
              >
                Promote to task
              </button>
            </div>
            <p className="mt-2 text-xs text-slate-500 dark:text-slate-400">{businessCaseNote}</p>
          </Section>
        ) : null}

        {!final && offered.length > 0 ? (
          <div className="mt-5 flex flex-wrap gap-2" role="group" aria-label="Change status">
            {offered.map((status) => (
              <button
                key={status}
                type="button"
                className={buttonClass}
                disabled={busyAction}
                onClick={() => onStatus(status)}
              >
                {ideaStatusLabels[status]}
              </button>
            ))}
          </div>
        ) : null}

        {onDelete ? (
          <div className="mt-6">
            {confirmDelete ? (
              <div
                role="group"
                aria-label="Confirm deletion"
                className="rounded-md border border-red-200 p-3 dark:border-red-500/30"
              >
                <p className="text-sm text-slate-700 dark:text-slate-200">{deleteConfirmText}</p>
                <div className="mt-2 flex gap-2">
                  <button
                    type="button"
                    disabled={busyAction}
                    onClick={() => {
                      setConfirmDelete(false);
                      onDelete();
                    }}
                    className="rounded-md bg-red-600 px-2.5 py-1 text-sm text-white hover:bg-red-700 disabled:opacity-50"
                  >
                    Delete
                  </button>
                  <button
                    type="button"
                    className={buttonClass}
                    onClick={() => setConfirmDelete(false)}
                  >
                    Cancel
                  </button>
                </div>
              </div>
            ) : (
              <button
                type="button"
                disabled={busyAction}
                onClick={() => setConfirmDelete(true)}
                className="text-sm text-red-600 hover:underline disabled:opacity-50 dark:text-red-400"
              >
                Delete idea
              </button>
            )}
          </div>
        ) : null}
      </div>
    </div>
  );
}
