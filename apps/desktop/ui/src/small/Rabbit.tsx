// The mascot of the small windows. The stylesheet colours and moves it by its pose.

export type Pose = "listening" | "working" | "done" | "copied" | "oops";

function Eyes({ pose }: { pose: Pose }) {
  if (pose === "working") return <path className="eye-shut" d="M13.6 25.4h4M22.4 25.4h4" />;
  if (pose === "oops") {
    return (
      <path
        className="eye-shut"
        d="M14 23.6l3.2 3.2M17.2 23.6L14 26.8M22.8 23.6l3.2 3.2M26 23.6l-3.2 3.2"
      />
    );
  }
  return (
    <>
      <circle className="eye" cx={15.6} cy={25} r={1.9} />
      <circle className="eye" cx={24.4} cy={25} r={1.9} />
    </>
  );
}

function Mouth({ pose }: { pose: Pose }) {
  if (pose === "done") return <path className="smile" d="M17.2 33.2q2.8 2.4 5.6 0" />;
  if (pose === "copied") return <path className="smile" d="M17.6 33.4h4.8" />;
  return null;
}

export function Rabbit({ pose }: { pose: Pose }) {
  return (
    <svg
      className={`rabbit ${pose}`}
      viewBox="0 0 40 40"
      width={30}
      height={30}
      aria-hidden="true"
      focusable="false"
    >
      <rect className="ear ear-l" x={10} y={1.5} width={6.4} height={17} rx={3.2} />
      <rect className="ear ear-r" x={23.6} y={1.5} width={6.4} height={17} rx={3.2} />
      <circle className="head" cx={20} cy={26} r={12} />
      <Eyes pose={pose} />
      <circle className="nose" cx={20} cy={30} r={1.9} />
      <Mouth pose={pose} />
    </svg>
  );
}
