import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import type { BrandProfileGate } from '../api/types';
import { Loading } from '../events/kit';
import { callRpc } from '../events/rpc';

/**
 * Sends a first-run user (no brand profile, or onboarding never completed) to the onboarding
 * route; any other answer, or a failure, shows the wrapped home page. `onboardingRoute` null
 * (no onboarding page in this build) always shows the home page.
 */
export function OnboardingGate({
  children,
  onboardingRoute = '/bienvenida',
}: {
  children: ReactNode;
  onboardingRoute?: string | null;
}) {
  const navigate = useNavigate();
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let alive = true;
    callRpc<BrandProfileGate | null>('store.brand_profile').then(
      (profile) => {
        if (!alive) return;
        if (onboardingRoute && (!profile || !profile.onboarding_completed_at)) {
          navigate(onboardingRoute, { replace: true });
          return;
        }
        setReady(true);
      },
      () => {
        if (alive) setReady(true);
      },
    );
    return () => {
      alive = false;
    };
  }, [navigate, onboardingRoute]);

  if (!ready) {
    return (
      <div className="lv-center-pad">
        <Loading label="Abriendo tu estudio…" />
      </div>
    );
  }
  return <>{children}</>;
}
