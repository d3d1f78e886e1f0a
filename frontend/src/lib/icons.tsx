// The pictograms of the first screen (the sign-in screen and the few components it shares with the
// workspace: the button's spinner, the notice). lucide-react builds each of its icons through a
// general machinery (a context, class and attribute builders) that the first screen would carry
// for nine icons; these draw the same shapes (Lucide's, ISC licence) as the same <svg> lucide-react
// makes, and the workspace's own icons keep coming from lucide-react in the workspace's script.
import { createElement, type JSX, type SVGProps } from 'react';

type IconNode = readonly (readonly [tag: string, attributes: Record<string, string>])[];

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'ref'> {
  size?: number | string;
  ref?: SVGProps<SVGSVGElement>['ref'];
}

export type Icon = (props: IconProps) => JSX.Element;

// What lucide-react's icons read as labelling them: with none, the icon is hidden from assistive
// technology.
function labelled(props: Record<string, unknown>): boolean {
  return Object.entries(props).some(([name, value]) => (name.startsWith('aria-') || name === 'role' || name === 'title') && value != null);
}

function icon(name: string, node: IconNode, aliases: readonly string[] = []): Icon {
  const own = ['lucide', `lucide-${name}`, ...aliases.map((alias) => `lucide-${alias}`)];
  function Pictogram({ size = 24, color = 'currentColor', strokeWidth = 2, className, children, ...rest }: IconProps) {
    // The same attributes in the same order as lucide-react's, a class listed once.
    const classes = [...new Set([...own, ...(className ?? '').split(/\s+/).filter(Boolean)])].join(' ');
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke={color}
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        className={classes}
        {...(labelled(rest) ? {} : { 'aria-hidden': 'true' as const })}
        {...rest}
      >
        {node.map(([tag, attributes]) => createElement(tag, attributes))}
        {children}
      </svg>
    );
  }
  return Pictogram;
}

const dot = { cx: '12', cy: '12', r: '10', key: '1mglay' };

export const ArrowLeft = icon('arrow-left', [
  ['path', { d: 'm12 19-7-7 7-7', key: '1l729n' }],
  ['path', { d: 'M19 12H5', key: 'x3x0zl' }],
]);

export const CircleAlert = icon(
  'circle-exclamation-point',
  [
    ['circle', dot],
    ['line', { x1: '12', x2: '12', y1: '8', y2: '12', key: '1pkeuh' }],
    ['line', { x1: '12', x2: '12.01', y1: '16', y2: '16', key: '4dfq90' }],
  ],
  ['alert-circle', 'circle-alert'],
);

export const CircleCheck = icon(
  'circle-check',
  [
    ['circle', dot],
    ['path', { d: 'm16 9-5.5 5.5L8 12', key: 'xofnsj' }],
  ],
  ['check-circle-2'],
);

export const Eye = icon('eye', [
  ['path', { d: 'M2.062 12.348a1 1 0 0 1 0-.696 10.75 10.75 0 0 1 19.876 0 1 1 0 0 1 0 .696 10.75 10.75 0 0 1-19.876 0', key: '1nclc0' }],
  ['circle', { cx: '12', cy: '12', r: '3', key: '1v7zrd' }],
]);

export const EyeOff = icon('eye-off', [
  ['path', { d: 'M10.733 5.076a10.744 10.744 0 0 1 11.205 6.575 1 1 0 0 1 0 .696 10.8 10.8 0 0 1-1.444 2.49', key: 'sschsj' }],
  ['path', { d: 'M14.084 14.158a3 3 0 0 1-4.242-4.242', key: '151rxh' }],
  ['path', { d: 'M17.479 17.499a10.75 10.75 0 0 1-15.417-5.151 1 1 0 0 1 0-.696 10.75 10.75 0 0 1 4.446-5.143', key: '13bj9a' }],
  ['path', { d: 'm2 2 20 20', key: '1ooewy' }],
]);

export const Info = icon('info', [
  ['circle', dot],
  ['path', { d: 'M12 16v-4', key: '1dtifu' }],
  ['path', { d: 'M12 8h.01', key: 'e9boi3' }],
]);

export const LoaderCircle = icon('loader-circle', [['path', { d: 'M21 12a9 9 0 1 1-6.219-8.56', key: '13zald' }]], ['loader-2']);

export const Mail = icon('mail', [
  ['path', { d: 'm22 7-8.991 5.727a2 2 0 0 1-2.009 0L2 7', key: '132q7q' }],
  ['rect', { x: '2', y: '4', width: '20', height: '16', rx: '2', key: 'izxlao' }],
]);

export const TriangleAlert = icon(
  'triangle-exclamation-point',
  [
    ['path', { d: 'm21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3', key: 'wmoenq' }],
    ['path', { d: 'M12 9v4', key: 'juzpu7' }],
    ['path', { d: 'M12 17h.01', key: 'p32p05' }],
  ],
  ['alert-triangle', 'triangle-alert'],
);
