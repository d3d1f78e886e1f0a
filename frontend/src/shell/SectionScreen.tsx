// The screen of the section shown: the projects list, a project's overview, the brand, the account's settings, the
// Studio, the automations, or a section still to come.
import { useLingui } from '@lingui/react/macro';
import { lazy, Suspense } from 'react';

import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { BrandView } from '../projects/BrandView';
import { ProjectsView } from '../projects/ProjectsView';
import { AccountSettingsSection } from '../settings/AccountSettingsSection';
import type { ProjectRecord } from '../workspace/projectErrors';
import { SECTIONS, type SectionId, type View } from './sections';

// The Studio (with its terminals) is a script of its own, loaded when the section is first shown.
const StudioSection = lazy(() => import('../studio/StudioSection').then((m) => ({ default: m.StudioSection })));
// The automations' screens load when the section is first shown; the scheduler runs from the start.
const AutomationsSection = lazy(() =>
  import('../automations/AutomationsSection').then((m) => ({ default: m.AutomationsSection })),
);

// The Assets library loads when the section is first shown.
const AssetsSection = lazy(() => import('../assetLibrary/AssetsSection').then((m) => ({ default: m.AssetsSection })));
// The Content section loads when it is first shown.
const ContentSection = lazy(() => import('../content/list/ContentSection').then((m) => ({ default: m.ContentSection })));
// The overview loads when a project is first opened.
const OverviewScreen = lazy(() => import('../overview/OverviewScreen').then((m) => ({ default: m.OverviewScreen })));

// The Channels section loads when it is first shown.
const ChannelsSection = lazy(() => import('../channels/ChannelsScreen').then((m) => ({ default: m.ChannelsSection })));

// The Publishing section loads when it is first shown.
const PublishingSection = lazy(() => import('../publishing/screen/PublishingSection').then((m) => ({ default: m.PublishingSection })));

// The Visibility page loads when the section is first shown.
const VisibilityPage = lazy(() => import('../visibility/VisibilityPage').then((m) => ({ default: m.VisibilityPage })));

/** What the automations screen is asked to show: the runs list, of one automation when given. */
export interface AutomationsRequest {
  view: 'runs';
  automationId?: string;
  seq: number;
}

/** What the Studio screen gets from the shell. */
export interface StudioWiring {
  openId: string | null;
  onOpenChange: (sessionId: string | null) => void;
  onCover: (covered: boolean) => void;
  onShowSidebar: () => void;
  onOpen: (section: View) => boolean;
}

interface SectionWiring {
  studio?: StudioWiring;
  automations?: AutomationsRequest | null;
  onViewRuns?: (automationId?: string) => void;
}

/**
 * A section whose screen comes with a later part of orvanta; `wiring` is what that screen will
 * be given by the shell.
 */
function NotYetAvailable({ title }: { title: string; wiring?: SectionWiring }) {
  const { t } = useLingui();
  return (
    <>
      <PageHeader headingId="section-heading" title={title} />
      <Notice>{t`This section isn’t available in this version of orvanta yet.`}</Notice>
    </>
  );
}

/** A project's section shown while no project is chosen. */
function ChooseProject({ title }: { title: string }) {
  const { t } = useLingui();
  return (
    <>
      <PageHeader headingId="section-heading" title={title} />
      <Notice>{t`Choose a project`}</Notice>
    </>
  );
}

export interface SectionScreenProps {
  shownView: View;
  current: ProjectRecord | undefined;
  projectId: string | null;
  userId: string;
  studio: StudioWiring;
  automationsRequest: AutomationsRequest | null;
  onViewRuns: (automationId?: string) => void;
  onOpenProject: (record: ProjectRecord) => void;
  onCreateProject: () => void;
  onOpenUpdate: () => void;
}

export function SectionScreen(props: SectionScreenProps) {
  const { shownView, current, projectId, userId, studio, automationsRequest } = props;
  const { i18n } = useLingui();
  const sectionTitle = (id: SectionId) => i18n._(SECTIONS.find((s) => s.id === id)!.label);
  const later = projectId ?? 'no-project';

  if (shownView === 'overview' && current !== undefined)
    return (
      <Suspense fallback={null}>
        <OverviewScreen key={current.id} project={current} onSection={studio.onOpen} />
      </Suspense>
    );
  if (shownView === 'overview') return <ChooseProject title={sectionTitle(shownView)} />;
  if (shownView === 'projects') return <ProjectsView onOpen={props.onOpenProject} onCreate={props.onCreateProject} />;
  if (shownView === 'brand' && current !== undefined) return <BrandView project={current} />;
  if (shownView === 'account') return <AccountSettingsSection onOpenUpdate={props.onOpenUpdate} />;
  if (shownView === 'sessions' && current !== undefined)
    return (
      <Suspense fallback={null}>
        <StudioSection key={current.id} project={current} userId={userId} wiring={studio} />
      </Suspense>
    );
  if (shownView === 'sessions') return <NotYetAvailable key={later} title={sectionTitle(shownView)} wiring={{ studio }} />;
  if (shownView === 'automations' && current !== undefined)
    return (
      <Suspense fallback={null}>
        <AutomationsSection key={current.id} project={current} userId={userId} request={automationsRequest} />
      </Suspense>
    );
  if (shownView === 'automations')
    return <NotYetAvailable key={later} title={sectionTitle(shownView)} wiring={{ automations: automationsRequest }} />;
  if (shownView === 'content' && current !== undefined)
    return (
      <Suspense fallback={null}>
        <ContentSection key={current.id} project={current} userId={userId} />
      </Suspense>
    );
  if (shownView === 'content') return <ChooseProject title={sectionTitle(shownView)} />;
  if (shownView === 'visibility' && current !== undefined)
    return (
      <Suspense fallback={null}>
        <VisibilityPage key={current.id} project={current} userId={userId} onViewRuns={props.onViewRuns} />
      </Suspense>
    );
  if (shownView === 'visibility')
    return <NotYetAvailable key={later} title={sectionTitle(shownView)} wiring={{ onViewRuns: props.onViewRuns }} />;
  if (shownView === 'assets')
    return (
      <Suspense fallback={null}>
        <AssetsSection key={later} project={current} />
      </Suspense>
    );
  if (shownView === 'channels')
    return (
      <Suspense fallback={null}>
        <ChannelsSection key={later} project={current} />
      </Suspense>
    );
  if (shownView === 'publishing')
    return (
      <Suspense fallback={null}>
        <PublishingSection key={later} project={current} onOpenContent={() => studio.onOpen('content')} />
      </Suspense>
    );
  return <NotYetAvailable key={later} title={sectionTitle(shownView)} />;
}
